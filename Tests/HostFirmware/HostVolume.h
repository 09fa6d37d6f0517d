// The host volume: an in-memory EFI_SIMPLE_FILE_SYSTEM_PROTOCOL whose
// EFI_FILE_PROTOCOL handles behave like a FAT volume's: a root directory with
// files and directories, names matched without regard to case, the read-only
// attribute (opening such a file for writing is EFI_ACCESS_DENIED), file
// positions, writes that never shorten a file, space taken in whole
// clusters, Delete that always closes the handle, and EFI_FILE_INFO and
// EFI_FILE_SYSTEM_INFO with the real sizes. SetInfo is not offered
// (EFI_UNSUPPORTED): nothing here renames, resizes or changes attributes.
//
// Its bookkeeping lives in std containers, never in the firmware pool, so
// pool counts show only the driver's buffers; it needs no HOST_FIRMWARE at
// all and outlives any instance, so a test can "reset" and find its files.
// Each protocol function finds its volume through the handle it is called
// on. Tests can make calls fail per name or by call number, count the
// handles left open, and model a disk that keeps only what was flushed.
#ifndef HOST_VOLUME_H_
#define HOST_VOLUME_H_

#include <Uefi/Uefi.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Failures a test asks for on one name (a path from the root, "\" for the
// root itself, matched without regard to case).
struct HOST_FILE_FAULTS {
  EFI_STATUS OpenStatus = EFI_SUCCESS;     // Open of the name fails with this
  EFI_STATUS ReadStatus = EFI_SUCCESS;     // Read fails with this, reading nothing
  UINTN ReadLimit = SIZE_MAX;              // Read delivers at most this many bytes, reporting success
  EFI_STATUS WriteStatus = EFI_SUCCESS;    // Write fails with this, writing nothing
  UINTN WriteLimit = SIZE_MAX;             // Write stores at most this many bytes, reporting success
  EFI_STATUS GetInfoStatus = EFI_SUCCESS;  // GetInfo fails with this (either record)
  bool GetInfoProbeSucceeds = false;       // GetInfo with size 0 reports EFI_SUCCESS and size 0
};

// How a call picked by HOST_VOLUME::FailCall fails.
enum HOST_CALL_FAULT_KIND {
  HostCallFails,           // no effect; the status is returned (Delete: the handle is closed, the file kept)
  HostWriteHalfThenFails,  // Write stores half the bytes, reports them, and returns the status
  HostWriteHalfAsSuccess,  // Write stores half the bytes, reports them, and returns EFI_SUCCESS
};

// One call of Open, as the volume received it.
struct HOST_OPEN_CALL {
  std::u16string FileName;
  UINT64 OpenMode = 0;
  UINT64 Attributes = 0;
  EFI_STATUS Status = EFI_SUCCESS;
};

class HOST_VOLUME {
public:
  static constexpr UINT64 kDefaultVolumeSize = 64ull * 1024 * 1024;
  static constexpr UINT32 kDefaultClusterSize = 4096;

  explicit HOST_VOLUME(UINT64 VolumeSize = kDefaultVolumeSize, UINT32 ClusterSize = kDefaultClusterSize);
  ~HOST_VOLUME();
  HOST_VOLUME(const HOST_VOLUME &) = delete;
  HOST_VOLUME &operator=(const HOST_VOLUME &) = delete;

  // The interface to install on a system partition handle.
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol();

  // Direct access for tests, outside failure injection. Paths are from the
  // root, components separated by '\'; parents must exist.
  VOID AddFile(const std::u16string &Path, const std::vector<UINT8> &Data, UINT64 Attributes = 0);
  VOID AddDirectory(const std::u16string &Path);
  bool Exists(const std::u16string &Path) const;
  std::vector<UINT8> FileData(const std::u16string &Path) const;  // empty when missing
  UINT64 FreeSpace() const;
  UINT64 VolumeSize() const { return mVolumeSize; }
  UINT32 ClusterSize() const { return mClusterSize; }

  // Handles opened and not yet closed (by Close or Delete).
  UINTN OpenHandleCount() const { return mHandles.size(); }

  // Failures.
  EFI_STATUS OpenVolumeStatus = EFI_SUCCESS;
  std::map<std::u16string, HOST_FILE_FAULTS> Faults;  // by path, any case
  HOST_FILE_FAULTS &FaultsFor(const std::u16string &Path);

  // Makes the N-th call of Function ("OpenVolume", "Open", "Read", "Write",
  // "GetInfo", "Flush", "Delete") from now fail as Kind says (1: the next
  // call). Several may be pending, also for one function.
  VOID FailCall(const std::string &Function, UINTN N, EFI_STATUS Status, HOST_CALL_FAULT_KIND Kind = HostCallFails);
  // Pending FailCall failures are dropped.
  VOID CancelCallFailures() { mCallFaults.clear(); }
  // FailCall failures that have fired so far.
  UINTN FiredCallFailures() const { return mFiredCallFaults; }

  // FALSE (the default): every write is on the disk at once. TRUE: a file's
  // bytes, and a new file's entry, reach the disk only with a successful
  // Flush or a Close of a handle that may write; Reset() then drops the rest.
  // Deletions reach it at once.
  bool DurableOnlyAfterFlush = false;
  // What a platform reset leaves: every handle is gone without a Close, and
  // with DurableOnlyAfterFlush what had not reached the disk is lost.
  VOID Reset();

  // Calls of each file protocol function by name ("Open", "Read", "Write",
  // "Flush", "Delete", "Close", "GetInfo", "OpenVolume", ...), and every Open.
  std::map<std::string, UINTN> Calls;
  std::vector<HOST_OPEN_CALL> OpenLog;
  UINTN CallCount(const std::string &Function) const;

  struct NODE;
  struct HANDLE;

private:
  struct CALL_FAULT {
    std::string Function;
    UINTN AtCall;
    EFI_STATUS Status;
    HOST_CALL_FAULT_KIND Kind;
  };
  std::vector<CALL_FAULT> mCallFaults;
  UINTN mFiredCallFaults = 0;
  // The fault picked for this call of Function (already counted), if any.
  bool TakeCallFault(const std::string &Function, CALL_FAULT *Fault);
  VOID MakeDurable(NODE &Node);

  UINT64 mVolumeSize;
  UINT32 mClusterSize;
  std::shared_ptr<NODE> mRoot;
  std::set<HANDLE *> mHandles;
  struct FILE_SYSTEM {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;  // first: the protocol pointer is the struct's
    HOST_VOLUME *Volume;
  } mFileSystem;

  std::shared_ptr<NODE> Find(const std::u16string &Path) const;
  const HOST_FILE_FAULTS *FaultsOf(const std::u16string &Path) const;
  UINT64 UsedClusters() const;
  UINT64 ClustersFor(UINT64 Bytes) const;
  HANDLE *NewHandle(const std::shared_ptr<NODE> &Node, const std::u16string &Path, bool Writable);
  VOID CloseHandle(HANDLE *Handle);

  friend struct HOST_VOLUME_SERVICES;
};

#endif
