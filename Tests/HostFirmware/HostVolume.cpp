// The host volume: a FAT-like file tree in std containers behind the simple
// file system and file protocols.
#include "HostVolume.h"

#include "HostFirmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

// Serves the UEFI file protocols from a tree of shared nodes, with injected faults and a simulated
// loss of unflushed data. OpenVolume hands out a handle on the root, and Open walks the tree from
// a handle to make further ones; the other calls go through HandleOf, which checks the handle
// against a global set before using it. Handles share nodes, so a write through one is seen by the
// others at once, while position and write access belong to the handle. Flush and Close copy a
// node's bytes to its durable state, and Reset drops the handles and can return the tree to that
// state.
struct HOST_VOLUME::NODE {
  std::u16string Name;
  bool Directory = false;
  UINT64 Attribute = 0;
  std::vector<UINT8> Data;
  std::map<std::u16string, std::shared_ptr<NODE>> Children;  // by upper-case name
  // Weak, because the parent already owns this node through Children; two owning pointers would
  // form a cycle that is never freed.
  std::weak_ptr<NODE> Parent;
  // An open handle can keep a node alive after it has left the tree. This flag makes Read and
  // Write on such a handle return EFI_DEVICE_ERROR.
  bool Deleted = false;
  // What the disk holds of it (see DurableOnlyAfterFlush): its entry, and
  // the bytes of the last Flush or Close.
  bool OnDisk = true;
  std::vector<UINT8> DurableData;
};

// One open of a node. Several handles can share a node, and each is owned by its volume until
// Close, Delete, Reset or the volume's destructor frees it.
struct HOST_VOLUME::HANDLE {
  EFI_FILE_PROTOCOL Protocol;  // first: the handle pointer is the struct's
  HOST_VOLUME *Volume = nullptr;
  std::shared_ptr<NODE> Node;
  std::u16string Path;  // from the root, "\" for the root itself
  // Fixed when the handle is made. Write, Flush and Delete depend on it, and Close makes data
  // durable only for a writable handle.
  bool Writable = false;
  UINT64 Position = 0;  // byte offset in a file, entry index in a directory
};

namespace {

constexpr UINT64 kEndOfFilePosition = 0xFFFFFFFFFFFFFFFFull;
const std::u16string kVolumeLabel = u"HOSTVOLUME";

// Every live handle of every volume, so a call on a closed handle is caught
// instead of running on freed memory.
std::set<const VOID *> &LiveHandles() {
  static std::set<const VOID *> Handles;
  return Handles;
}

// Folds ASCII letters only; any other character has to match exactly in names and fault paths.
std::u16string UpperCase(const std::u16string &Text) {
  std::u16string Upper = Text;
  for (char16_t &Character : Upper) {
    if (Character >= u'a' && Character <= u'z') {
      Character = static_cast<char16_t>(Character - u'a' + u'A');
    }
  }
  return Upper;
}

// A path as the fault table keys it: no leading '\' except for the root,
// upper case.
std::u16string FaultKey(const std::u16string &Path) {
  std::u16string Key = Path;
  // The size test keeps the root's single backslash, so "\EFI\Boot" becomes "EFI\BOOT" but "\"
  // stays as it is.
  while (Key.size() > 1 && Key[0] == u'\\') {
    Key.erase(0, 1);
  }
  return UpperCase(Key);
}

// Empty parts are dropped, so leading, doubled and trailing backslashes do not matter:
// "\EFI\\Boot\" gives EFI and Boot, and the root gives an empty list.
std::vector<std::u16string> SplitPath(const std::u16string &Path) {
  std::vector<std::u16string> Parts;
  std::u16string Part;
  for (char16_t Character : Path) {
    if (Character == u'\\') {
      if (!Part.empty()) {
        Parts.push_back(Part);
      }
      Part.clear();
    } else {
      Part.push_back(Character);
    }
  }
  if (!Part.empty()) {
    Parts.push_back(Part);
  }
  return Parts;
}

std::u16string JoinPath(const std::vector<std::u16string> &Parts) {
  if (Parts.empty()) {
    return u"\\";
  }
  std::u16string Path;
  for (const std::u16string &Part : Parts) {
    Path += u"\\" + Part;
  }
  return Path;
}

}  // namespace

// The protocol functions. Each finds its volume through the pointer it is
// called on.
struct HOST_VOLUME_SERVICES {
  using NODE = HOST_VOLUME::NODE;
  using HANDLE = HOST_VOLUME::HANDLE;

  // Looks the pointer up before reading through it, so a stale handle is reported as a test
  // failure and null is returned. A live handle's call is counted here, before its arguments are
  // checked, so rejected calls count too.
  static HANDLE *HandleOf(EFI_FILE_PROTOCOL *This, const char *Function) {
    if (LiveHandles().count(This) == 0) {
      ADD_FAILURE() << "File protocol " << Function << " called on " << This << ", which is not an open handle";
      return nullptr;
    }
    HANDLE *Handle = reinterpret_cast<HANDLE *>(This);
    Handle->Volume->Calls[Function]++;
    return Handle;
  }

  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
    // The cast works because the protocol is the first member of FILE_SYSTEM, so both share one
    // address.
    HOST_VOLUME *Volume = reinterpret_cast<HOST_VOLUME::FILE_SYSTEM *>(This)->Volume;
    Volume->Calls["OpenVolume"]++;
    if (Root == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // This standing status goes before the one-shot faults; while it is set, TakeCallFault is not
    // asked.
    if (Volume->OpenVolumeStatus != EFI_SUCCESS) {
      return Volume->OpenVolumeStatus;
    }
    HOST_VOLUME::CALL_FAULT Fault;
    if (Volume->TakeCallFault("OpenVolume", &Fault)) {
      return Fault.Status;
    }
    *Root = &Volume->NewHandle(Volume->mRoot, u"\\", true)->Protocol;
    return EFI_SUCCESS;
  }

  // Walks Name one component at a time, keeping Node and Parts in step so that Parts spells the
  // path of Node. *NewHandle is written only on success.
  static EFI_STATUS OpenPath(HANDLE *Handle, EFI_FILE_PROTOCOL **NewHandle, const std::u16string &Name, UINT64 OpenMode,
                             UINT64 Attributes) {
    HOST_VOLUME *Volume = Handle->Volume;
    if (OpenMode != EFI_FILE_MODE_READ && OpenMode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE) &&
        OpenMode != (EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE)) {
      return EFI_INVALID_PARAMETER;
    }
    // Where the walk starts: the root for an absolute name, else the
    // directory of this handle.
    std::vector<std::u16string> Parts;
    std::shared_ptr<NODE> Node = Volume->mRoot;
    if (Name.empty() || Name[0] != u'\\') {
      Parts = SplitPath(Handle->Path);
      Node = Handle->Node;
      // A handle on a file resolves relative names from the directory holding it: from
      // "\EFI\a.txt", the name "b.txt" leads to "\EFI\b.txt".
      if (!Node->Directory) {
        Node = Node->Parent.lock();
        Parts.pop_back();
      }
    }
    std::vector<std::u16string> Components = SplitPath(Name);
    for (UINTN Index = 0; Index < Components.size(); Index++) {
      const std::u16string &Component = Components[Index];
      if (Component == u".") {
        continue;
      }
      if (Component == u"..") {
        // There is nothing above the root, so ".." fails there instead of staying in place.
        if (Parts.empty()) {
          return EFI_NOT_FOUND;
        }
        Node = Node->Parent.lock();
        Parts.pop_back();
        continue;
      }
      if (!Node->Directory) {
        return EFI_NOT_FOUND;
      }
      auto Child = Node->Children.find(UpperCase(Component));
      // Only the last component may be created. Creating "\A\B\c.txt" fails with EFI_NOT_FOUND if
      // \A\B does not exist yet.
      bool Last = Index + 1 == Components.size();
      if (Child == Node->Children.end()) {
        if (!Last || (OpenMode & EFI_FILE_MODE_CREATE) == 0) {
          return EFI_NOT_FOUND;
        }
        Parts.push_back(Component);
        // Faults are looked up by path, not by node, so a test can make the creation of a file
        // that does not exist yet fail. Nothing has been added to the tree at this point.
        const HOST_FILE_FAULTS *Faults = Volume->FaultsOf(JoinPath(Parts));
        if (Faults != nullptr && Faults->OpenStatus != EFI_SUCCESS) {
          return Faults->OpenStatus;
        }
        bool Directory = (Attributes & EFI_FILE_DIRECTORY) != 0;
        // A new directory takes one cluster at once. An empty file takes none, so its space is
        // checked later, in Write.
        if (Directory && Volume->FreeSpace() < Volume->mClusterSize) {
          return EFI_VOLUME_FULL;
        }
        // The handle on a new node is writable even if Attributes holds the read-only bit; that
        // bit is tested only when an existing node is opened.
        auto Created = std::make_shared<NODE>();
        Created->Name = Component;
        Created->Directory = Directory;
        // The directory bit lives in the Directory flag instead, and FillFileInfo adds it back
        // when it reports the attributes.
        Created->Attribute = Attributes & ~EFI_FILE_DIRECTORY;
        Created->Parent = Node;
        // With DurableOnlyAfterFlush set, the new entry disappears at Reset unless MakeDurable
        // reaches it first.
        Created->OnDisk = !Volume->DurableOnlyAfterFlush;
        Node->Children[UpperCase(Component)] = Created;
        *NewHandle = &Volume->NewHandle(Created, JoinPath(Parts), true)->Protocol;
        return EFI_SUCCESS;
      }
      Node = Child->second;
      // Takes the stored spelling rather than the caller's, so the handle's path shows the name as
      // it was created.
      Parts.push_back(Node->Name);
    }

    const HOST_FILE_FAULTS *Faults = Volume->FaultsOf(JoinPath(Parts));
    if (Faults != nullptr && Faults->OpenStatus != EFI_SUCCESS) {
      return Faults->OpenStatus;
    }
    // The create mode on an existing file just opens it for writing; its contents are kept, not
    // truncated.
    bool Writable = (OpenMode & EFI_FILE_MODE_WRITE) != 0;
    if (Writable && (Node->Attribute & EFI_FILE_READ_ONLY) != 0) {
      return EFI_ACCESS_DENIED;
    }
    *NewHandle = &Volume->NewHandle(Node, JoinPath(Parts), Writable)->Protocol;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName,
                                UINT64 OpenMode, UINT64 Attributes) {
    HANDLE *Handle = HandleOf(This, "Open");
    if (Handle == nullptr || NewHandle == nullptr || FileName == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    std::u16string Name(FileName);
    HOST_VOLUME::CALL_FAULT Fault;
    // An injected fault skips the walk, so a failing create leaves no file behind. The log entry
    // below is made either way.
    EFI_STATUS Status = Handle->Volume->TakeCallFault("Open", &Fault)
                            ? Fault.Status
                            : OpenPath(Handle, NewHandle, Name, OpenMode, Attributes);
    Handle->Volume->OpenLog.push_back(HOST_OPEN_CALL{Name, OpenMode, Attributes, Status});
    return Status;
  }

  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This) {
    HANDLE *Handle = HandleOf(This, "Close");
    if (Handle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // MakeDurable has to come before CloseHandle, which frees the handle. It saves the node's
    // whole contents, including bytes written through other handles.
    if (Handle->Writable) {
      Handle->Volume->MakeDurable(*Handle->Node);
    }
    Handle->Volume->CloseHandle(Handle);
    return EFI_SUCCESS;
  }

  // Closes the handle in every case, as the file protocol demands.
  static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL *This) {
    HANDLE *Handle = HandleOf(This, "Delete");
    if (Handle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // These copies keep both nodes alive after CloseHandle has freed the handle and its reference.
    std::shared_ptr<NODE> Node = Handle->Node;
    std::shared_ptr<NODE> Parent = Node->Parent.lock();
    // Worked out before the handle is freed, because it reads Handle->Writable. The root has no
    // parent and so cannot be deleted, nor can a directory that still has entries.
    bool Deletable = Parent != nullptr && Handle->Writable && !Node->Deleted &&
                     (Node->Attribute & EFI_FILE_READ_ONLY) == 0 && Node->Children.empty();
    HOST_VOLUME::CALL_FAULT Fault;
    bool Faulted = Handle->Volume->TakeCallFault("Delete", &Fault);
    Handle->Volume->CloseHandle(Handle);
    // An injected fault leaves the tree as it was, though the handle is gone by now.
    if (Faulted) {
      return Fault.Status;
    }
    if (!Deletable) {
      return EFI_WARN_DELETE_FAILURE;
    }
    // Only this node: AddFile may have put another under the same name.
    auto Entry = Parent->Children.find(UpperCase(Node->Name));
    if (Entry != Parent->Children.end() && Entry->second == Node) {
      Parent->Children.erase(Entry);
    }
    Node->Deleted = true;
    return EFI_SUCCESS;
  }

  // The name follows the fixed part as 2-byte characters with a terminating zero: "A.TXT" adds 2 *
  // (5 + 1) = 12 bytes.
  static UINTN FileInfoSize(const NODE &Node) { return SIZE_OF_EFI_FILE_INFO + 2 * (Node.Name.size() + 1); }

  // Writes FileInfoSize bytes, so callers have to check the buffer against that size first. The
  // time fields stay zero from the memset.
  static VOID FillFileInfo(const HOST_VOLUME &Volume, const NODE &Node, VOID *Buffer) {
    UINTN Size = FileInfoSize(Node);
    std::memset(Buffer, 0, Size);
    EFI_FILE_INFO *Info = static_cast<EFI_FILE_INFO *>(Buffer);
    Info->Size = Size;
    Info->FileSize = Node.Data.size();
    Info->PhysicalSize = Volume.ClustersFor(Node.Data.size()) * Volume.mClusterSize;
    Info->Attribute = Node.Attribute | (Node.Directory ? EFI_FILE_DIRECTORY : 0);
    std::memcpy(reinterpret_cast<UINT8 *>(Buffer) + SIZE_OF_EFI_FILE_INFO, Node.Name.c_str(),
                2 * (Node.Name.size() + 1));
  }

  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
    HANDLE *Handle = HandleOf(This, "Read");
    if (Handle == nullptr || BufferSize == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // The path's standing ReadStatus goes before a fault set for one call. Both report zero bytes
    // and leave the position where it was.
    const HOST_FILE_FAULTS *Faults = Handle->Volume->FaultsOf(Handle->Path);
    if (Faults != nullptr && Faults->ReadStatus != EFI_SUCCESS) {
      *BufferSize = 0;
      return Faults->ReadStatus;
    }
    HOST_VOLUME::CALL_FAULT Fault;
    if (Handle->Volume->TakeCallFault("Read", &Fault)) {
      *BufferSize = 0;
      return Fault.Status;
    }
    NODE &Node = *Handle->Node;
    if (Node.Deleted) {
      return EFI_DEVICE_ERROR;
    }
    if (Node.Directory) {
      // One EFI_FILE_INFO per call; zero bytes once every entry was read.
      if (Handle->Position >= Node.Children.size()) {
        *BufferSize = 0;
        return EFI_SUCCESS;
      }
      auto Entry = Node.Children.begin();
      // Entries come in the order of their upper-case names. The position is an index counted from
      // the start on each call, not a stored iterator.
      std::advance(Entry, static_cast<std::ptrdiff_t>(Handle->Position));
      UINTN Needed = FileInfoSize(*Entry->second);
      // The position does not move here, so a retry with a buffer of the reported size gets the
      // same entry.
      if (*BufferSize < Needed || Buffer == nullptr) {
        *BufferSize = Needed;
        return EFI_BUFFER_TOO_SMALL;
      }
      FillFileInfo(*Handle->Volume, *Entry->second, Buffer);
      *BufferSize = Needed;
      Handle->Position++;
      return EFI_SUCCESS;
    }
    // A position exactly at the end is not an error: the read then succeeds with zero bytes, which
    // marks the end of the file.
    if (Handle->Position > Node.Data.size()) {
      return EFI_DEVICE_ERROR;
    }
    // With 10 bytes of data, position 8 and a 16-byte buffer, this gives 2. Without the cap the
    // copy would run past the data.
    UINTN Count = std::min<UINT64>(*BufferSize, Node.Data.size() - Handle->Position);
    if (Faults != nullptr) {
      // A limit gives a short read that still returns EFI_SUCCESS; the caller learns of it from
      // *BufferSize alone.
      Count = std::min(Count, Faults->ReadLimit);
    }
    if (Count != 0) {
      std::memcpy(Buffer, Node.Data.data() + Handle->Position, Count);
    }
    Handle->Position += Count;
    *BufferSize = Count;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
    HANDLE *Handle = HandleOf(This, "Write");
    if (Handle == nullptr || BufferSize == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    NODE &Node = *Handle->Node;
    // The type and access checks come before the faults, so an injected WriteStatus shows up only
    // on a writable file handle.
    if (Node.Directory) {
      return EFI_UNSUPPORTED;
    }
    if (!Handle->Writable) {
      return EFI_ACCESS_DENIED;
    }
    const HOST_FILE_FAULTS *Faults = Handle->Volume->FaultsOf(Handle->Path);
    if (Faults != nullptr && Faults->WriteStatus != EFI_SUCCESS) {
      *BufferSize = 0;
      return Faults->WriteStatus;
    }
    if (Node.Deleted) {
      return EFI_DEVICE_ERROR;
    }
    UINTN Count = *BufferSize;
    if (Faults != nullptr) {
      Count = std::min(Count, Faults->WriteLimit);
    }
    HOST_VOLUME::CALL_FAULT Fault;
    EFI_STATUS Result = EFI_SUCCESS;
    if (Handle->Volume->TakeCallFault("Write", &Fault)) {
      if (Fault.Kind == HostCallFails) {
        *BufferSize = 0;
        return Fault.Status;
      }
      // Halves what WriteLimit left, rounding down: 100 becomes 50 and 7 becomes 3. That half is
      // written in either case; the kind of fault decides whether the caller sees an error or a
      // short success.
      Count /= 2;
      Result = Fault.Kind == HostWriteHalfThenFails ? Fault.Status : EFI_SUCCESS;
    }
    UINT64 End = Handle->Position + Count;
    if (End > Node.Data.size()) {
      // Only clusters beyond those the file already fills are charged. With 4096-byte clusters,
      // growing from 4000 to 5000 bytes needs 2 - 1 = 1 more.
      UINT64 MoreClusters = Handle->Volume->ClustersFor(End) - Handle->Volume->ClustersFor(Node.Data.size());
      // A write that does not fit stores nothing and leaves the position unchanged, rather than
      // filling the remaining space.
      if (MoreClusters * Handle->Volume->mClusterSize > Handle->Volume->FreeSpace()) {
        *BufferSize = 0;
        return EFI_VOLUME_FULL;
      }
      // The resize fills any gap with zeros: 5 bytes written at position 20 of a 10-byte file make
      // it 25 bytes long, with bytes 10 to 19 zero.
      Node.Data.resize(End);
    }
    if (Count != 0) {
      std::memcpy(Node.Data.data() + Handle->Position, Buffer, Count);
    }
    Handle->Position = End;
    *BufferSize = Count;
    return Result;
  }

  static EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
    HANDLE *Handle = HandleOf(This, "GetPosition");
    if (Handle == nullptr || Position == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // A directory's position is an entry index, not a byte offset, so it is not handed out.
    if (Handle->Node->Directory) {
      return EFI_UNSUPPORTED;
    }
    *Position = Handle->Position;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
    HANDLE *Handle = HandleOf(This, "SetPosition");
    if (Handle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (Handle->Node->Directory) {
      // Zero restarts the directory listing; no other position is accepted.
      if (Position != 0) {
        return EFI_UNSUPPORTED;
      }
      Handle->Position = 0;
      return EFI_SUCCESS;
    }
    // A position past the end is accepted here. Read then returns EFI_DEVICE_ERROR, while Write
    // fills the gap.
    Handle->Position = Position == kEndOfFilePosition ? Handle->Node->Data.size() : Position;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize,
                                   VOID *Buffer) {
    HANDLE *Handle = HandleOf(This, "GetInfo");
    if (Handle == nullptr || InformationType == nullptr || BufferSize == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    HOST_VOLUME &Volume = *Handle->Volume;
    const HOST_FILE_FAULTS *Faults = Volume.FaultsOf(Handle->Path);
    // Imitates firmware that answers a size probe with success: *BufferSize stays 0 and the buffer
    // is untouched. It is tested before GetInfoStatus, so with both set a probe succeeds and a
    // call with a larger size fails.
    if (Faults != nullptr && Faults->GetInfoProbeSucceeds && *BufferSize == 0) {
      return EFI_SUCCESS;
    }
    if (Faults != nullptr && Faults->GetInfoStatus != EFI_SUCCESS) {
      return Faults->GetInfoStatus;
    }
    HOST_VOLUME::CALL_FAULT Fault;
    if (Volume.TakeCallFault("GetInfo", &Fault)) {
      return Fault.Status;
    }
    if (*InformationType == gEfiFileInfoGuid) {
      UINTN Needed = FileInfoSize(*Handle->Node);
      if (*BufferSize < Needed || Buffer == nullptr) {
        *BufferSize = Needed;
        return EFI_BUFFER_TOO_SMALL;
      }
      FillFileInfo(Volume, *Handle->Node, Buffer);
      *BufferSize = Needed;
      return EFI_SUCCESS;
    }
    if (*InformationType == gEfiFileSystemInfoGuid) {
      // The 10-character label and its terminator add 22 bytes to the fixed part.
      UINTN Needed = SIZE_OF_EFI_FILE_SYSTEM_INFO + 2 * (kVolumeLabel.size() + 1);
      if (*BufferSize < Needed || Buffer == nullptr) {
        *BufferSize = Needed;
        return EFI_BUFFER_TOO_SMALL;
      }
      std::memset(Buffer, 0, Needed);
      EFI_FILE_SYSTEM_INFO *Info = static_cast<EFI_FILE_SYSTEM_INFO *>(Buffer);
      Info->Size = Needed;
      Info->ReadOnly = FALSE;
      Info->VolumeSize = Volume.mVolumeSize;
      Info->FreeSpace = Volume.FreeSpace();
      Info->BlockSize = Volume.mClusterSize;
      std::memcpy(static_cast<UINT8 *>(Buffer) + SIZE_OF_EFI_FILE_SYSTEM_INFO, kVolumeLabel.c_str(),
                  2 * (kVolumeLabel.size() + 1));
      *BufferSize = Needed;
      return EFI_SUCCESS;
    }
    return EFI_UNSUPPORTED;
  }

  static EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *, UINTN, VOID *) {
    // Called for its side effects: the call is counted, and a stale handle is reported.
    HandleOf(This, "SetInfo");
    return EFI_UNSUPPORTED;
  }

  static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL *This) {
    HANDLE *Handle = HandleOf(This, "Flush");
    if (Handle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!Handle->Writable) {
      return EFI_ACCESS_DENIED;
    }
    HOST_VOLUME::CALL_FAULT Fault;
    // A failed flush saves nothing, so a later Reset can still lose the data written since the
    // last successful one.
    if (Handle->Volume->TakeCallFault("Flush", &Fault)) {
      return Fault.Status;
    }
    Handle->Volume->MakeDurable(*Handle->Node);
    return EFI_SUCCESS;
  }
};

// ClusterSize must not be zero, since ClustersFor divides by it. The file system structure points
// back at this object, which is how OpenVolume finds the volume.
HOST_VOLUME::HOST_VOLUME(UINT64 VolumeSize, UINT32 ClusterSize)
    : mVolumeSize(VolumeSize), mClusterSize(ClusterSize), mRoot(std::make_shared<NODE>()) {
  mRoot->Directory = true;
  mFileSystem.Protocol.Revision = 0x00010000;
  mFileSystem.Protocol.OpenVolume = HOST_VOLUME_SERVICES::OpenVolume;
  mFileSystem.Volume = this;
}

HOST_VOLUME::~HOST_VOLUME() {
  // Frees the handles left open. Removing them from the live set first means a late call is
  // reported by HandleOf instead of reading freed memory.
  for (HANDLE *Handle : mHandles) {
    LiveHandles().erase(Handle);
    delete Handle;
  }
}

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *HOST_VOLUME::Protocol() { return &mFileSystem.Protocol; }

// Enters the handle in two sets: mHandles, from which this volume frees what is still open, and
// the global live set, which HandleOf checks. They have to change together.
HOST_VOLUME::HANDLE *HOST_VOLUME::NewHandle(const std::shared_ptr<NODE> &Node, const std::u16string &Path,
                                            bool Writable) {
  HANDLE *Handle = new HANDLE();
  Handle->Protocol.Revision = 0x00010000;
  Handle->Protocol.Open = HOST_VOLUME_SERVICES::Open;
  Handle->Protocol.Close = HOST_VOLUME_SERVICES::Close;
  Handle->Protocol.Delete = HOST_VOLUME_SERVICES::Delete;
  Handle->Protocol.Read = HOST_VOLUME_SERVICES::Read;
  Handle->Protocol.Write = HOST_VOLUME_SERVICES::Write;
  Handle->Protocol.GetPosition = HOST_VOLUME_SERVICES::GetPosition;
  Handle->Protocol.SetPosition = HOST_VOLUME_SERVICES::SetPosition;
  Handle->Protocol.GetInfo = HOST_VOLUME_SERVICES::GetInfo;
  Handle->Protocol.SetInfo = HOST_VOLUME_SERVICES::SetInfo;
  Handle->Protocol.Flush = HOST_VOLUME_SERVICES::Flush;
  Handle->Volume = this;
  Handle->Node = Node;
  Handle->Path = Path;
  Handle->Writable = Writable;
  mHandles.insert(Handle);
  LiveHandles().insert(Handle);
  return Handle;
}

// The handle pointer is dead after this. The node lives on while the tree or another handle holds
// it.
VOID HOST_VOLUME::CloseHandle(HANDLE *Handle) {
  mHandles.erase(Handle);
  LiveHandles().erase(Handle);
  delete Handle;
}

// An empty path or "\" gives the root. A file in the middle of a path has no children, so the
// search ends in null there. Unlike OpenPath, this gives "." and ".." no special meaning.
std::shared_ptr<HOST_VOLUME::NODE> HOST_VOLUME::Find(const std::u16string &Path) const {
  std::shared_ptr<NODE> Node = mRoot;
  for (const std::u16string &Part : SplitPath(Path)) {
    auto Child = Node->Children.find(UpperCase(Part));
    if (Child == Node->Children.end()) {
      return nullptr;
    }
    Node = Child->second;
  }
  return Node;
}

VOID HOST_VOLUME::AddFile(const std::u16string &Path, const std::vector<UINT8> &Data, UINT64 Attributes) {
  std::vector<std::u16string> Parts = SplitPath(Path);
  // The ASSERT macros return from the function on failure, so nothing is added; they need a
  // function returning VOID.
  ASSERT_FALSE(Parts.empty());
  std::shared_ptr<NODE> Parent = Find(JoinPath(std::vector<std::u16string>(Parts.begin(), Parts.end() - 1)));
  ASSERT_TRUE(Parent != nullptr && Parent->Directory) << "no directory to hold the file";
  auto Node = std::make_shared<NODE>();
  Node->Name = Parts.back();
  Node->Attribute = Attributes;
  Node->Data = Data;
  // A file placed by a test counts as already on disk, so Reset brings back these bytes even if
  // the driver never flushed.
  Node->DurableData = Data;
  Node->Parent = Parent;
  // Replaces any entry of the same name. Handles opened on the old node keep working on that node,
  // not on the new one.
  Parent->Children[UpperCase(Node->Name)] = Node;
}

// Makes just the last component: add "\EFI" before "\EFI\Boot", or the parent check fails.
VOID HOST_VOLUME::AddDirectory(const std::u16string &Path) {
  std::vector<std::u16string> Parts = SplitPath(Path);
  ASSERT_FALSE(Parts.empty());
  std::shared_ptr<NODE> Parent = Find(JoinPath(std::vector<std::u16string>(Parts.begin(), Parts.end() - 1)));
  ASSERT_TRUE(Parent != nullptr && Parent->Directory) << "no directory to hold the directory";
  auto Node = std::make_shared<NODE>();
  Node->Name = Parts.back();
  Node->Directory = true;
  Node->Parent = Parent;
  Parent->Children[UpperCase(Node->Name)] = Node;
}

bool HOST_VOLUME::Exists(const std::u16string &Path) const { return Find(Path) != nullptr; }

// Gives the current bytes, flushed or not. A missing file and an empty one both give an empty
// vector; Exists tells them apart.
std::vector<UINT8> HOST_VOLUME::FileData(const std::u16string &Path) const {
  std::shared_ptr<NODE> Node = Find(Path);
  return Node == nullptr ? std::vector<UINT8>() : Node->Data;
}

// Rounds up: with 4096-byte clusters, 0 bytes take 0, 1 to 4096 take 1, and 4097 take 2.
UINT64 HOST_VOLUME::ClustersFor(UINT64 Bytes) const { return (Bytes + mClusterSize - 1) / mClusterSize; }

// Walks the tree with a list of pending nodes instead of recursion. The root itself is not
// charged, and a deleted file stops counting at once, even while a handle holds it.
UINT64 HOST_VOLUME::UsedClusters() const {
  UINT64 Clusters = 0;
  std::vector<std::shared_ptr<NODE>> Pending = {mRoot};
  while (!Pending.empty()) {
    std::shared_ptr<NODE> Node = Pending.back();
    Pending.pop_back();
    for (const auto &Child : Node->Children) {
      // A directory takes one cluster for its entries, a file its data.
      Clusters += Child.second->Directory ? 1 : ClustersFor(Child.second->Data.size());
      Pending.push_back(Child.second);
    }
  }
  return Clusters;
}

UINT64 HOST_VOLUME::FreeSpace() const {
  UINT64 Used = UsedClusters() * mClusterSize;
  // AddFile does not check the space, so a test can overfill the volume; without this test the
  // unsigned subtraction would wrap to a huge value.
  return Used >= mVolumeSize ? 0 : mVolumeSize - Used;
}

// Makes the entry if there is none, under the spelling given. FaultsOf compares normalized paths,
// so "EFI\boot" also covers "\EFI\BOOT".
HOST_FILE_FAULTS &HOST_VOLUME::FaultsFor(const std::u16string &Path) { return Faults[Path]; }

const HOST_FILE_FAULTS *HOST_VOLUME::FaultsOf(const std::u16string &Path) const {
  std::u16string Key = FaultKey(Path);
  // A direct lookup would miss other spellings of the path, so each entry's key is normalized and
  // compared; the first match wins.
  for (const auto &Entry : Faults) {
    if (FaultKey(Entry.first) == Key) {
      return &Entry.second;
    }
  }
  return nullptr;
}

UINTN HOST_VOLUME::CallCount(const std::string &Function) const {
  auto Entry = Calls.find(Function);
  return Entry == Calls.end() ? 0 : Entry->second;
}

// Turns the relative N into an absolute call number: after 2 calls, N 1 means call 3. Faults add
// up, so several can wait for one function.
VOID HOST_VOLUME::FailCall(const std::string &Function, UINTN N, EFI_STATUS Status, HOST_CALL_FAULT_KIND Kind) {
  mCallFaults.push_back(CALL_FAULT{Function, CallCount(Function) + N, Status, Kind});
}

bool HOST_VOLUME::TakeCallFault(const std::string &Function, CALL_FAULT *Fault) {
  // Calls counts this call already, except OpenVolume's, which HandleOf
  // does not see; it is counted before this too.
  UINTN CallNumber = CallCount(Function);
  for (auto Entry = mCallFaults.begin(); Entry != mCallFaults.end(); ++Entry) {
    if (Entry->Function == Function && Entry->AtCall == CallNumber) {
      *Fault = *Entry;
      // Erasing ends the entry's life, so it is copied out first and the loop is left at once.
      // Each fault fires a single time.
      mCallFaults.erase(Entry);
      mFiredCallFaults++;
      return true;
    }
  }
  return false;
}

// Covers this node alone, not its parents. A flushed file in a new directory is still lost at
// Reset if that directory was not made durable too.
VOID HOST_VOLUME::MakeDurable(NODE &Node) {
  Node.OnDisk = true;
  Node.DurableData = Node.Data;
}

VOID HOST_VOLUME::Reset() {
  // A reset ends the driver's session, so its open handles are freed without the saving that Close
  // would do.
  for (HANDLE *Handle : mHandles) {
    LiveHandles().erase(Handle);
    delete Handle;
  }
  mHandles.clear();
  // Without the option every write counts as durable, so the tree stays as it is.
  if (!DurableOnlyAfterFlush) {
    return;
  }
  std::vector<std::shared_ptr<NODE>> Pending = {mRoot};
  while (!Pending.empty()) {
    std::shared_ptr<NODE> Directory = Pending.back();
    Pending.pop_back();
    for (auto Child = Directory->Children.begin(); Child != Directory->Children.end();) {
      // Dropping a directory drops its whole subtree, since it is not put on the pending list.
      // erase returns the next entry, which is why the loop header has no increment.
      if (!Child->second->OnDisk) {
        Child->second->Deleted = true;
        Child = Directory->Children.erase(Child);
        continue;
      }
      // Brings back the bytes of the last save: a file flushed at 100 bytes and then grown to 150
      // is 100 bytes long again. Deleted files do not come back, as Delete took them out of the
      // tree.
      Child->second->Data = Child->second->DurableData;
      Pending.push_back(Child->second);
      ++Child;
    }
  }
}
