// SPDX-License-Identifier: BSD-2-Clause-Patent
// STORED_IMAGE, the owner of the image, its file and its copy: every
// transition (save, vouch, load, delete) from every state the transitions
// reach, with its status and what the owner holds afterwards.
#include <Unit/CapsuleContainer/CapsuleTestSupport.h>
#include <Unit/CaseName.h>

namespace {

using namespace CapsuleTest;

// The states, each reached from a fresh driver by transitions alone.
enum OWNER_STATE {
  Fresh,             // nothing saved or vouched for in this boot
  Saved,             // a save wrote its file
  Vouched,           // op 1 vouched for a record's image
  LoadedNotHanded,   // vouched, then a load whose array was too small
  HandedOut,         // vouched, then a load that handed the capsules out
  DeletedAfterSave,  // a save, then its file deleted
  DeletedAfterLoad,  // vouched, a load that handed out, then the file deleted
};

enum OWNER_TRANSITION { DoSave, DoVouch, DoLoad, DoDelete };

struct TRANSITION_CASE {
  const char *Name;
  OWNER_STATE From;
  OWNER_TRANSITION Transition;
  EFI_STATUS Status;  // EFI_SUCCESS for a vouch, which has none
  bool FileOpen;      // afterwards
  UINT8 Source;       // of what is vouched for afterwards
  bool HoldsCopy;     // a copy the next load may list, or the owner keeps
  bool ReadsFile;     // the transition read the file's bytes
  UINTN PoolBuffers;  // boot-services pool buffers alive afterwards
};

class StoredImageTransition : public STORAGE_TEST, public ::testing::WithParamInterface<TRANSITION_CASE> {
protected:
  VOID SetUp() override {
    STORAGE_TEST::SetUp();
    MemoryMap.Add(Memory.At(0), Memory.Size(), EfiBootServicesData);
    Memory.Place(0, Capsule(50, 7));
    // Nothing is vouched for until a transition says so.
    mPrivate->Stored.Vouch(RecordedBy(RecordedNothing));
    Volume.AddFile(u"BIOS.Cap", Capsule(40, 1));
  }

  EFI_STATUS Apply(OWNER_TRANSITION Transition, UINTN Capacity = 2) {
    switch (Transition) {
    case DoSave:
      return Save({reinterpret_cast<EFI_CAPSULE_HEADER *>(Memory.At(0))});
    case DoVouch:
      // A record of an earlier build that gives no size: any name, any size.
      mPrivate->Stored.Vouch(RecordedBy(RecordedByRecord));
      return EFI_SUCCESS;
    case DoLoad: {
      VOID *Capsules[2] = {};
      UINTN Count = Capacity;
      return Protocol()->LoadCapsules(Protocol(), Capsules, &Count);
    }
    case DoDelete:
      return Protocol()->DeleteFile(Protocol());
    }
    return EFI_ABORTED;
  }

  VOID Reach(OWNER_STATE State) {
    switch (State) {
    case Fresh:
      return;
    case Saved:
      ASSERT_EQ(Apply(DoSave), EFI_SUCCESS);
      return;
    case Vouched:
      ASSERT_EQ(Apply(DoVouch), EFI_SUCCESS);
      return;
    case LoadedNotHanded:
      ASSERT_EQ(Apply(DoVouch), EFI_SUCCESS);
      ASSERT_EQ(Apply(DoLoad, 0), EFI_OUT_OF_RESOURCES);
      return;
    case HandedOut:
      ASSERT_EQ(Apply(DoVouch), EFI_SUCCESS);
      ASSERT_EQ(Apply(DoLoad), EFI_SUCCESS);
      return;
    case DeletedAfterSave:
      ASSERT_EQ(Apply(DoSave), EFI_SUCCESS);
      ASSERT_EQ(Apply(DoDelete), EFI_SUCCESS);
      return;
    case DeletedAfterLoad:
      ASSERT_EQ(Apply(DoVouch), EFI_SUCCESS);
      ASSERT_EQ(Apply(DoLoad), EFI_SUCCESS);
      ASSERT_EQ(Apply(DoDelete), EFI_SUCCESS);
      return;
    }
  }

  CALLER_MEMORY Memory{1};
};

TEST_P(StoredImageTransition, EndsInTheStateItsRulesGive) {
  const TRANSITION_CASE &Case = GetParam();
  Reach(Case.From);
  ASSERT_FALSE(HasFatalFailure());
  UINTN ReadsBefore = Volume.CallCount("Read");

  EXPECT_EQ(Apply(Case.Transition), Case.Status);

  EXPECT_EQ(mPrivate->Stored.FileOpen(), Case.FileOpen);
  EXPECT_EQ(Volume.OpenHandleCount(), Case.FileOpen ? 1u : 0u);
  EXPECT_EQ(mPrivate->Stored.Vouched().Source, Case.Source);
  EXPECT_EQ(mPrivate->Stored.Copy() != nullptr, Case.HoldsCopy);
  EXPECT_EQ(Volume.CallCount("Read") != ReadsBefore, Case.ReadsFile);
  EXPECT_EQ(PoolBuffers(), Case.PoolBuffers);
}

// What each row follows from, by the owner's rules: a save closes the file
// before, frees a copy not handed out and vouches for its own image; a vouch
// lets go of the copy and keeps the file; a load lists a copy handed out
// while its file is open, else reads; a delete consumes the file and
// withdraws only a save's image. A copy handed out stays allocated for good.
INSTANTIATE_TEST_SUITE_P(
    EveryStateAndTransition, StoredImageTransition,
    ::testing::Values(
        TRANSITION_CASE{"FreshSave", Fresh, DoSave, EFI_SUCCESS, true, RecordedBySave, false, false, 0},
        TRANSITION_CASE{"FreshVouch", Fresh, DoVouch, EFI_SUCCESS, false, RecordedByRecord, false, false, 0},
        TRANSITION_CASE{"FreshLoadIsRefused", Fresh, DoLoad, EFI_NOT_READY, false, RecordedNothing, false, false, 0},
        TRANSITION_CASE{"FreshDeleteIsRefused", Fresh, DoDelete, EFI_UNSUPPORTED, false, RecordedNothing, false, false,
                        0},
        TRANSITION_CASE{"SavedSave", Saved, DoSave, EFI_SUCCESS, true, RecordedBySave, false, false, 0},
        TRANSITION_CASE{"SavedVouch", Saved, DoVouch, EFI_SUCCESS, true, RecordedByRecord, false, false, 0},
        TRANSITION_CASE{"SavedLoad", Saved, DoLoad, EFI_SUCCESS, true, RecordedBySave, true, true, 1},
        TRANSITION_CASE{"SavedDelete", Saved, DoDelete, EFI_SUCCESS, false, RecordedNothing, false, false, 0},
        TRANSITION_CASE{"VouchedSave", Vouched, DoSave, EFI_SUCCESS, true, RecordedBySave, false, false, 0},
        TRANSITION_CASE{"VouchedVouch", Vouched, DoVouch, EFI_SUCCESS, false, RecordedByRecord, false, false, 0},
        TRANSITION_CASE{"VouchedLoad", Vouched, DoLoad, EFI_SUCCESS, true, RecordedByRecord, true, true, 1},
        TRANSITION_CASE{"VouchedDeleteIsRefused", Vouched, DoDelete, EFI_UNSUPPORTED, false, RecordedByRecord, false,
                        false, 0},
        TRANSITION_CASE{"LoadedNotHandedSave", LoadedNotHanded, DoSave, EFI_SUCCESS, true, RecordedBySave, false, false,
                        0},
        TRANSITION_CASE{"LoadedNotHandedVouch", LoadedNotHanded, DoVouch, EFI_SUCCESS, true, RecordedByRecord, false,
                        false, 0},
        TRANSITION_CASE{"LoadedNotHandedLoadReadsAgain", LoadedNotHanded, DoLoad, EFI_SUCCESS, true, RecordedByRecord,
                        true, true, 1},
        TRANSITION_CASE{"LoadedNotHandedDelete", LoadedNotHanded, DoDelete, EFI_SUCCESS, false, RecordedByRecord, true,
                        false, 1},
        TRANSITION_CASE{"HandedOutSave", HandedOut, DoSave, EFI_SUCCESS, true, RecordedBySave, false, false, 1},
        TRANSITION_CASE{"HandedOutVouch", HandedOut, DoVouch, EFI_SUCCESS, true, RecordedByRecord, false, false, 1},
        TRANSITION_CASE{"HandedOutLoadListsAgain", HandedOut, DoLoad, EFI_SUCCESS, true, RecordedByRecord, true, false,
                        1},
        TRANSITION_CASE{"HandedOutDelete", HandedOut, DoDelete, EFI_SUCCESS, false, RecordedByRecord, true, false, 1},
        TRANSITION_CASE{"DeletedAfterSaveSave", DeletedAfterSave, DoSave, EFI_SUCCESS, true, RecordedBySave, false,
                        false, 0},
        TRANSITION_CASE{"DeletedAfterSaveVouch", DeletedAfterSave, DoVouch, EFI_SUCCESS, false, RecordedByRecord, false,
                        false, 0},
        TRANSITION_CASE{"DeletedAfterSaveLoadIsRefused", DeletedAfterSave, DoLoad, EFI_NOT_READY, false,
                        RecordedNothing, false, false, 0},
        TRANSITION_CASE{"DeletedAfterSaveDeleteIsRefused", DeletedAfterSave, DoDelete, EFI_UNSUPPORTED, false,
                        RecordedNothing, false, false, 0},
        TRANSITION_CASE{"DeletedAfterLoadSave", DeletedAfterLoad, DoSave, EFI_SUCCESS, true, RecordedBySave, false,
                        false, 1},
        TRANSITION_CASE{"DeletedAfterLoadVouch", DeletedAfterLoad, DoVouch, EFI_SUCCESS, false, RecordedByRecord, false,
                        false, 1},
        // The file is gone: the load finds nothing, and the copy handed out
        // before stays where its holders find it.
        TRANSITION_CASE{"DeletedAfterLoadLoadFindsNothing", DeletedAfterLoad, DoLoad, EFI_NOT_FOUND, false,
                        RecordedByRecord, true, false, 1},
        TRANSITION_CASE{"DeletedAfterLoadDeleteIsRefused", DeletedAfterLoad, DoDelete, EFI_UNSUPPORTED, false,
                        RecordedByRecord, true, false, 1}),
    kCaseName);

}  // namespace
