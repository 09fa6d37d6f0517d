// SPDX-License-Identifier: BSD-2-Clause-Patent
// The host volume itself behaves as the driver's tests assume a FAT volume
// does: read-only files, info records and their sizes, cluster accounting,
// Delete that closes, writes that never shorten, positions.
#include <HostFirmware/HostFirmware.h>
#include <HostFirmware/HostVolume.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Calls the simulated volume through its EFI file protocol and checks the outcome against the
// volume's own accessors, such as Exists, FileData and OpenHandleCount. SetUp opens the root
// directory, and the tests open their files relative to it through the Open helper. The root stays
// open during a test, so a handle count of 1 means that no file handle is left. Files are planted
// directly or created through the protocol, and injected faults are set before the open they
// should affect.
class HostVolume : public ::testing::Test {
protected:
  VOID SetUp() override { ASSERT_EQ(Volume.Protocol()->OpenVolume(Volume.Protocol(), &Root), EFI_SUCCESS); }

  EFI_STATUS Open(const char16_t *Name, UINT64 Mode, EFI_FILE_PROTOCOL **File, UINT64 Attributes = 0) {
    // The protocol takes a non-const name, hence the cast. Attributes matter only when the open
    // creates a file.
    return Root->Open(Root, File, const_cast<CHAR16 *>(Name), Mode, Attributes);
  }

  static constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  // UEFI accepts the create bit only together with read and write.
  static constexpr UINT64 kCreate = EFI_FILE_MODE_CREATE | kReadWrite;

  // 1 MiB in 512-byte clusters, small enough that files of a few hundred bytes cross a cluster
  // boundary.
  HOST_VOLUME Volume{1024 * 1024, 512};
  EFI_FILE_PROTOCOL *Root = nullptr;
};

TEST_F(HostVolume, AReadOnlyFileOpensForReadingButNotForWriting) {
  Volume.AddFile(u"Locked.bin", {1, 2, 3}, EFI_FILE_READ_ONLY);
  EFI_FILE_PROTOCOL *File = nullptr;
  EXPECT_EQ(Open(u"Locked.bin", kReadWrite, &File), EFI_ACCESS_DENIED);
  // Create on an existing name opens that file, so the read-only attribute still denies it.
  EXPECT_EQ(Open(u"Locked.bin", kCreate, &File), EFI_ACCESS_DENIED);
  ASSERT_EQ(Open(u"locked.BIN", EFI_FILE_MODE_READ, &File), EFI_SUCCESS);  // names match in any case
  // Deleting it fails with a warning, and the handle is closed all the same.
  EXPECT_EQ(File->Delete(File), EFI_WARN_DELETE_FAILURE);
  EXPECT_TRUE(Volume.Exists(u"Locked.bin"));
  EXPECT_EQ(Volume.OpenHandleCount(), 1u);  // the root
}

TEST_F(HostVolume, GetInfoWithASmallBufferReportsTheSizeNeeded) {
  Volume.AddFile(u"Data.bin", std::vector<UINT8>(700, 9));
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(Open(u"Data.bin", EFI_FILE_MODE_READ, &File), EFI_SUCCESS);
  // 80 bytes of fields, then "Data.bin" and its NUL in UCS-2: 80 + 18 = 98.
  UINTN Size = 0;
  // First half of the usual two-call pattern: a zero size fails, but stores the size that the
  // second call needs.
  EXPECT_EQ(File->GetInfo(File, &gEfiFileInfoGuid, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 98u);
  std::vector<UINT8> Buffer(Size);
  ASSERT_EQ(File->GetInfo(File, &gEfiFileInfoGuid, &Size, Buffer.data()), EFI_SUCCESS);
  EFI_FILE_INFO Info;
  // Copied out because a byte buffer need not be aligned for the structure. The 98-byte record is
  // longer than the structure, so the copy stays inside the buffer.
  std::memcpy(&Info, Buffer.data(), sizeof(Info));
  EXPECT_EQ(Info.Size, 98u);
  EXPECT_EQ(Info.FileSize, 700u);
  EXPECT_EQ(Info.PhysicalSize, 1024u);  // two 512-byte clusters
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Buffer.data() + 80)), u"Data.bin");

  // "HOSTVOLUME" and its NUL: 36 + 22 = 58.
  Size = 0;
  EXPECT_EQ(Root->GetInfo(Root, &gEfiFileSystemInfoGuid, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 58u);
  std::vector<UINT8> System(Size);
  ASSERT_EQ(Root->GetInfo(Root, &gEfiFileSystemInfoGuid, &Size, System.data()), EFI_SUCCESS);
  EFI_FILE_SYSTEM_INFO SystemInfo;
  std::memcpy(&SystemInfo, System.data(), sizeof(SystemInfo));
  EXPECT_EQ(SystemInfo.VolumeSize, 1048576u);
  // The 700-byte file is charged by its two clusters, 1024 bytes, and not by its length.
  EXPECT_EQ(SystemInfo.FreeSpace, 1048576u - 1024);
  EXPECT_EQ(SystemInfo.BlockSize, 512u);
  File->Close(File);
}

TEST_F(HostVolume, WritesGrowInWholeClustersAndNeverShortenTheFile) {
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(Open(u"New.bin", kCreate, &File), EFI_SUCCESS);
  std::vector<UINT8> Bytes(513, 0x11);
  UINTN Size = Bytes.size();
  ASSERT_EQ(File->Write(File, &Size, Bytes.data()), EFI_SUCCESS);
  EXPECT_EQ(Volume.FreeSpace(), 1048576u - 1024);  // 513 bytes: two clusters
  File->Close(File);

  // Opening an existing file with create keeps its contents and starts at position 0, so the next
  // write overlays the first bytes.
  ASSERT_EQ(Open(u"New.bin", kCreate, &File), EFI_SUCCESS);
  UINT8 Short[3] = {7, 8, 9};
  Size = 3;
  ASSERT_EQ(File->Write(File, &Size, Short), EFI_SUCCESS);
  UINT64 Position = 0;
  ASSERT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 3u);
  std::vector<UINT8> Data = Volume.FileData(u"New.bin");
  // Three bytes written over 513 leave 513: bytes 0 to 2 are new and the old tail starts at 3.
  // Code that replaces a longer file must therefore remove it first, or the tail remains.
  ASSERT_EQ(Data.size(), 513u);
  EXPECT_EQ(Data[0], 7);
  EXPECT_EQ(Data[2], 9);
  EXPECT_EQ(Data[3], 0x11);
  File->Close(File);
}

TEST_F(HostVolume, DeleteRemovesTheFileAndClosesTheHandle) {
  Volume.AddDirectory(u"EFI");
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(Open(u"\\EFI\\Boot.bin", kCreate, &File), EFI_SUCCESS);
  // The root and the new file.
  EXPECT_EQ(Volume.OpenHandleCount(), 2u);
  EXPECT_EQ(File->Delete(File), EFI_SUCCESS);
  EXPECT_FALSE(Volume.Exists(u"EFI\\Boot.bin"));
  // Only the last component of the path goes; its directory stays.
  EXPECT_TRUE(Volume.Exists(u"EFI"));
  EXPECT_EQ(Volume.OpenHandleCount(), 1u);
}

TEST_F(HostVolume, InjectedFailuresApplyToTheirNameOnly) {
  Volume.AddFile(u"A.bin", std::vector<UINT8>(100, 1));
  Volume.AddFile(u"B.bin", std::vector<UINT8>(100, 2));
  // Caps what a read delivers without making it fail.
  Volume.FaultsFor(u"A.bin").ReadLimit = 10;
  Volume.FaultsFor(u"B.bin").OpenStatus = EFI_DEVICE_ERROR;
  EFI_FILE_PROTOCOL *File = nullptr;
  EXPECT_EQ(Open(u"B.bin", EFI_FILE_MODE_READ, &File), EFI_DEVICE_ERROR);
  ASSERT_EQ(Open(u"A.bin", EFI_FILE_MODE_READ, &File), EFI_SUCCESS);
  std::vector<UINT8> Buffer(100);
  UINTN Size = Buffer.size();
  // The short read reports success, and only the updated Size, 10 instead of 100, reveals it.
  // Callers have to compare the size as well as the status.
  EXPECT_EQ(File->Read(File, &Size, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Size, 10u);
  File->Close(File);
  // The open of B.bin failed, so the one read counted is that of A.bin.
  EXPECT_EQ(Volume.CallCount("Read"), 1u);
}

}  // namespace
