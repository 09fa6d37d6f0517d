/* CAPSULE_STORAGE_PROTOCOL: keeps update capsules on a GPT EFI system
   partition across a platform reset. Plain C, for the platform's capsule
   update flow.

   Before the reset: Control(0), Control(3), SaveCapsules, Control(9).
   After the reset:  Control(0), Control(1), LoadCapsules, DeleteFile.

   Like the platform's own protocol headers, this one includes nothing: the
   includer provides the standard UEFI types first (VOID, INT32, UINT64,
   UINTN, EFI_STATUS, EFI_GUID, EFI_CAPSULE_HEADER, EFIAPI), from the
   platform's base-type header. The GUIDs come as initializers; the consumer
   defines its own variables from them, for example
     EFI_GUID gCapsuleStorageProtocolGuid = CAPSULE_STORAGE_PROTOCOL_GUID;

   Phases:
   - Control(3) belongs to the boot device selection phase: it connects the
     controllers, runs the DXE dispatcher and waits a second.
   - Control(0), Control(1) and LoadCapsules are meant for before the
     platform processes capsules.
   - The enabling protocol may be installed after the driver starts:
     Control(0) fails until it is there and succeeds on a later call.
   - LoadCapsules called again, with no SaveCapsules or DeleteFile in
     between, hands out the same pointers into the same copy again.
   - Once boot services end (ExitBootServices, whether or not
     SetVirtualAddressMap follows) every operation, IsAvailable included,
     returns EFI_UNSUPPORTED.
   - A second copy of the driver image returns EFI_ALREADY_STARTED from its
     entry and installs nothing. */
#ifndef CAPSULE_STORAGE_PROTOCOL_H_
#define CAPSULE_STORAGE_PROTOCOL_H_

/* {1C2B04A1-2C42-4D3B-D080-6A65335005E4}: the protocol the driver installs. */
#define CAPSULE_STORAGE_PROTOCOL_GUID \
  {0x1C2B04A1, 0x2C42, 0x4D3B, {0xD0, 0x80, 0x6A, 0x65, 0x33, 0x50, 0x05, 0xE4}}

/* {0B7646A4-6B44-4332-8588-C8998117F2EF}: installed by another platform
   component; its presence enables the driver (Control op 0). Only located,
   its interface is never used. */
#define CAPSULE_STORAGE_ENABLE_GUID \
  {0x0B7646A4, 0x6B44, 0x4332, {0x85, 0x88, 0xC8, 0x99, 0x81, 0x17, 0xF2, 0xEF}}

/* Name of the driver's file in a platform's DXE firmware volume. */
#define CAPSULE_STORAGE_FILE_GUID \
  {0x8CFC5F60, 0x5917, 0x4691, {0xA0, 0xBC, 0xBA, 0x57, 0x2C, 0x00, 0x64, 0xAF}}

#define CAPSULE_STORAGE_PROTOCOL_REVISION 0x1001

/* Control op codes. */
#define CAPSULE_STORAGE_OP_ENABLE 0
#define CAPSULE_STORAGE_OP_RESTORE_STORAGE 1
#define CAPSULE_STORAGE_OP_QUERY_FILE_OPEN 2
#define CAPSULE_STORAGE_OP_PREPARE_STORAGE 3
#define CAPSULE_STORAGE_OP_QUERY_ENABLED 8
#define CAPSULE_STORAGE_OP_COMMIT 9

/* At most this many capsules in one stored image, a companion included. */
#define CAPSULE_STORAGE_MAX_CAPSULES 20

typedef struct CAPSULE_STORAGE_PROTOCOL CAPSULE_STORAGE_PROTOCOL;

typedef EFI_STATUS(EFIAPI *CAPSULE_STORAGE_CONTROL)(CAPSULE_STORAGE_PROTOCOL *This, INT32 Operation,
                                                    VOID *Argument1, VOID *Argument2);
typedef EFI_STATUS(EFIAPI *CAPSULE_STORAGE_IS_AVAILABLE)(CAPSULE_STORAGE_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *CAPSULE_STORAGE_GET_FREE_SPACE)(CAPSULE_STORAGE_PROTOCOL *This, VOID *Argument1,
                                                           VOID *Argument2, UINT64 *FreeSpace);
/* Capsules: array to fill; Count: in, its capacity; out, capsules stored. */
typedef EFI_STATUS(EFIAPI *CAPSULE_STORAGE_LOAD_CAPSULES)(CAPSULE_STORAGE_PROTOCOL *This, VOID **Capsules,
                                                          UINTN *Count);
typedef EFI_STATUS(EFIAPI *CAPSULE_STORAGE_SAVE_CAPSULES)(CAPSULE_STORAGE_PROTOCOL *This,
                                                          EFI_CAPSULE_HEADER **Capsules, UINTN Count);
typedef EFI_STATUS(EFIAPI *CAPSULE_STORAGE_DELETE_FILE)(CAPSULE_STORAGE_PROTOCOL *This);

struct CAPSULE_STORAGE_PROTOCOL {
  UINT64 Revision;
  CAPSULE_STORAGE_CONTROL Control;
  CAPSULE_STORAGE_IS_AVAILABLE IsAvailable;
  CAPSULE_STORAGE_GET_FREE_SPACE GetFreeSpace;
  CAPSULE_STORAGE_LOAD_CAPSULES LoadCapsules;
  CAPSULE_STORAGE_SAVE_CAPSULES SaveCapsules;
  CAPSULE_STORAGE_DELETE_FILE DeleteFile;
};

/* The slot layout on x64, checked where the language has compile-time
   assertions (C11, C++11) and the compiler an offsetof that needs no header;
   a C99 build skips the checks rather than warn about them. */
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#if defined(__cplusplus) && __cplusplus >= 201103L
#define CAPSULE_STORAGE_LAYOUT_ASSERT(Cond, Msg) static_assert(Cond, Msg)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define CAPSULE_STORAGE_LAYOUT_ASSERT(Cond, Msg) _Static_assert(Cond, Msg)
#endif
#endif
#ifdef CAPSULE_STORAGE_LAYOUT_ASSERT
#define CAPSULE_STORAGE_SLOT(Field) __builtin_offsetof(CAPSULE_STORAGE_PROTOCOL, Field)
CAPSULE_STORAGE_LAYOUT_ASSERT(CAPSULE_STORAGE_SLOT(Control) == 8, "Control is slot 1");
CAPSULE_STORAGE_LAYOUT_ASSERT(CAPSULE_STORAGE_SLOT(IsAvailable) == 16, "IsAvailable is slot 2");
CAPSULE_STORAGE_LAYOUT_ASSERT(CAPSULE_STORAGE_SLOT(GetFreeSpace) == 24, "GetFreeSpace is slot 3");
CAPSULE_STORAGE_LAYOUT_ASSERT(CAPSULE_STORAGE_SLOT(LoadCapsules) == 32, "LoadCapsules is slot 4");
CAPSULE_STORAGE_LAYOUT_ASSERT(CAPSULE_STORAGE_SLOT(SaveCapsules) == 40, "SaveCapsules is slot 5");
CAPSULE_STORAGE_LAYOUT_ASSERT(CAPSULE_STORAGE_SLOT(DeleteFile) == 48, "DeleteFile is slot 6");
CAPSULE_STORAGE_LAYOUT_ASSERT(sizeof(CAPSULE_STORAGE_PROTOCOL) == 56, "CAPSULE_STORAGE_PROTOCOL is 56 bytes");
#undef CAPSULE_STORAGE_SLOT
#undef CAPSULE_STORAGE_LAYOUT_ASSERT
#endif

#endif
