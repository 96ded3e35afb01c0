/*
 * Checks how a sync plans its work from the recorded bases, the local files and, where there is
 * one, the store's listing. decideNote is tested first, as a table from the state of both sides to
 * an action. The planNotes tests then build those states from real maps and listings, and add what
 * only a view of all notes can show: order, renames and an emptied directory. planned() cuts each
 * plan down to the compared parts. The last test fixes when a number of removals needs a question
 * first.
 */
#include "notes/sync_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

using L = LocalSide;
using R = RemoteSide;
using A = NoteAction;

// tracked makes a difference only beside a base; the rows without a base all pass true.
struct TableCase {
  bool hasBase;
  bool tracked;
  LocalSide local;
  RemoteSide remote;
  NoteAction action;
};

// Record entry (tracked, carried over from an older record, none) x local side x remote side.
TEST(DecideNote, TheThreeWayTable) {
  // Absent means that the store is known not to have the note, NotListed only that nothing was
  // said about it. So an unchanged tracked file is RemovedThere for the first and InStep for the
  // second. The rows without a base have no Unchanged local side, as there is nothing to be
  // unchanged from.
  const TableCase cases[] = {
      // In the record, both sides known to have held the base.
      {true, true, L::Unchanged, R::Unchanged, A::InStep},
      {true, true, L::Unchanged, R::SameAsLocal, A::InStep},
      {true, true, L::Unchanged, R::Changed, A::Take},
      {true, true, L::Unchanged, R::Unproven, A::Take},
      {true, true, L::Unchanged, R::Absent, A::RemovedThere},
      {true, true, L::Unchanged, R::NotListed, A::InStep},
      {true, true, L::Changed, R::Unchanged, A::KeepLocalChange},
      {true, true, L::Changed, R::SameAsLocal, A::InStep},
      {true, true, L::Changed, R::Changed, A::Take},
      {true, true, L::Changed, R::Unproven, A::Take},
      {true, true, L::Changed, R::Absent, A::KeptDeletedThere},
      {true, true, L::Changed, R::NotListed, A::KeepLocalChange},
      {true, true, L::Absent, R::Unchanged, A::DeletedHere},
      {true, true, L::Absent, R::Changed, A::Take},
      {true, true, L::Absent, R::Unproven, A::Take},
      {true, true, L::Absent, R::Absent, A::Forget},
      {true, true, L::Absent, R::NotListed, A::DeletedHere},
      // An entry of an older record: seen once, so nothing missing is taken for a removal.
      {true, false, L::Unchanged, R::Unchanged, A::InStep},
      {true, false, L::Unchanged, R::Changed, A::Take},
      {true, false, L::Unchanged, R::Absent, A::KeptNotInStore},
      {true, false, L::Unchanged, R::NotListed, A::InStep},
      {true, false, L::Changed, R::Unchanged, A::KeepLocalChange},
      {true, false, L::Changed, R::Absent, A::KeptNotInStore},
      {true, false, L::Changed, R::NotListed, A::KeepLocalChange},
      {true, false, L::Absent, R::Unchanged, A::Take},
      {true, false, L::Absent, R::Changed, A::Take},
      {true, false, L::Absent, R::Absent, A::Forget},
      {true, false, L::Absent, R::NotListed, A::InStep},
      // Not in the record.
      {false, true, L::Changed, R::SameAsLocal, A::InStep},
      {false, true, L::Changed, R::Changed, A::Take},
      {false, true, L::Changed, R::Unproven, A::Take},
      {false, true, L::Changed, R::Absent, A::NewHere},
      {false, true, L::Changed, R::NotListed, A::NewHere},
      {false, true, L::Absent, R::Changed, A::Take},
      {false, true, L::Absent, R::Unproven, A::Take},
  };
  for (const TableCase& c : cases) {
    // The rows carry no text of their own, so a failure names its row by the inputs, the two sides
    // as enumerator numbers.
    EXPECT_EQ(decideNote(c.hasBase, c.tracked, c.local, c.remote), c.action)
        << "base " << c.hasBase << " tracked " << c.tracked << " local "
        << static_cast<int>(c.local) << " remote " << static_cast<int>(c.remote);
  }
}

// Forty hex digits, the form of a blob id. Only their equality matters here; no content is hashed.
const std::string kX(40, 'a');
const std::string kY(40, 'b');
const std::string kZ(40, 'c');

struct Planned {
  std::string name;
  NoteAction action;
  std::string renamed = "";  // renamedTo, or renamedFrom for the new name

  // Lets EXPECT_EQ compare whole vectors, so the order of the notes is checked along with their
  // actions.
  bool operator==(const Planned&) const = default;
};

// googletest finds this by argument lookup, so it has to stay in the namespace of Planned.
void PrintTo(const Planned& p, std::ostream* out) {
  *out << p.name << ":" << static_cast<int>(p.action) << ":" << p.renamed;
}

// One field holds the other name of a rename in either direction, and the action tells which:
// RenamedThere carries the new name, Take the old one.
std::vector<Planned> planned(const SyncPlan& plan) {
  std::vector<Planned> result;
  for (const NotePlan& note : plan.notes) {
    result.push_back(
        {note.name, note.action, note.renamedTo.empty() ? note.renamedFrom : note.renamedTo});
  }
  return result;
}

TEST(PlanNotes, ListedNotesComeInListingOrderThenTheOthersByName) {
  const NoteBases bases = {{"gone.md", {kX, ""}},
                           {"kept.md", {kX, ""}},
                           {"edited.md", {kX, ""}},
                           {"removed-here.md", {kY, ""}},
                           {"changed-there.md", {kX, ""}}};
  const LocalFiles local = {{"gone.md", kX},
                            {"kept.md", kX},
                            {"edited.md", kZ},
                            {"changed-there.md", kX},
                            {"mine.md", kZ}};
  const std::vector<RemoteNote> listing = {{"kept.md", kX, ""},
                                           {"removed-here.md", kY, ""},
                                           {"changed-there.md", kY, ""},
                                           {"theirs.md", kZ, ""},
                                           {"kept.md", kY, ""}};  // named twice: counts once
  const SyncPlan plan = planNotes(bases, local, {&listing, /*complete=*/true});
  EXPECT_EQ(planned(plan), (std::vector<Planned>{{"kept.md", A::InStep},
                                                 {"removed-here.md", A::DeletedHere},
                                                 {"changed-there.md", A::Take},
                                                 {"theirs.md", A::Take},
                                                 {"edited.md", A::KeptDeletedThere},
                                                 {"gone.md", A::RemovedThere},
                                                 {"mine.md", A::NewHere}}));
  // One recorded note without its file is a deletion, not an emptied directory.
  EXPECT_FALSE(plan.localEmptied);
}

// With complete=false the empty listing proves nothing about a.md, which would be RemovedThere
// under a complete one. b.md is still DeletedHere, since its missing file is known locally and
// a.md shows that the directory is not empty.
TEST(PlanNotes, AListingThatMayLeaveNotesOutRemovesNothing) {
  const NoteBases bases = {{"a.md", {kX, ""}}, {"b.md", {kY, ""}}};
  const LocalFiles local = {{"a.md", kX}};
  const std::vector<RemoteNote> listing = {};
  EXPECT_EQ(planned(planNotes(bases, local, {&listing, /*complete=*/false})),
            (std::vector<Planned>{{"a.md", A::InStep}, {"b.md", A::DeletedHere}}));
  // Without a listing (push, the status) the same.
  EXPECT_EQ(planned(planNotes(bases, local, {})),
            (std::vector<Planned>{{"a.md", A::InStep}, {"b.md", A::DeletedHere}}));
}

// With bases but no file at all, the missing files are not taken for deletions. The actions match
// the untracked rows of the decideNote table: a.md is listed and taken again, b.md is gone on both
// sides and forgotten, and without a listing both stay InStep.
TEST(PlanNotes, AnEmptiedDataDirectoryDeletesNothing) {
  const NoteBases bases = {{"a.md", {kX, ""}}, {"b.md", {kY, ""}}};
  const std::vector<RemoteNote> listing = {{"a.md", kX, ""}};
  const SyncPlan synced = planNotes(bases, {}, {&listing, true});
  EXPECT_TRUE(synced.localEmptied);
  EXPECT_EQ(planned(synced), (std::vector<Planned>{{"a.md", A::Take}, {"b.md", A::Forget}}));
  const SyncPlan pushed = planNotes(bases, {}, {});
  EXPECT_EQ(planned(pushed), (std::vector<Planned>{{"a.md", A::InStep}, {"b.md", A::InStep}}));
}

TEST(PlanNotes, AContentListedUnderANewNameIsARename) {
  // Two unchanged notes have kX, and each pairs with one new name: archive/old.md is listed first
  // and gets old.md, copy.md gets same.md. here.md already has its file and uses up no pair. For
  // secret.md the listing is matched by the stored id kZ while the local file is matched by kY, so
  // edited-new.md with kY is no rename of it.
  const NoteBases bases = {{"old.md", {kX, ""}},
                           {"edited.md", {kY, ""}},
                           {"secret.md", {kY, "", kZ}},  // an encrypted store's stored id
                           {"same.md", {kX, ""}}};
  const LocalFiles local = {
      {"old.md", kX}, {"edited.md", kZ}, {"secret.md", kY}, {"same.md", kX}, {"here.md", kX}};
  const std::vector<RemoteNote> listing = {{"archive/old.md", kX, ""},
                                           {"edited-new.md", kY, ""},
                                           {"hidden/secret.md", kZ, ""},
                                           {"here.md", kX, ""},
                                           {"copy.md", kX, ""}};
  EXPECT_EQ(planned(planNotes(bases, local, {&listing, true})),
            (std::vector<Planned>{
                {"archive/old.md", A::Take, "old.md"},
                // A note changed here is no rename: the change must stay where it is.
                {"edited-new.md", A::Take},
                {"hidden/secret.md", A::Take, "secret.md"},
                {"here.md", A::InStep},
                // One content under two new names: the first is the rename, the second a copy.
                {"copy.md", A::Take, "same.md"},
                {"edited.md", A::KeptDeletedThere},
                {"old.md", A::RenamedThere, "archive/old.md"},
                {"same.md", A::RenamedThere, "copy.md"},
                {"secret.md", A::RenamedThere, "hidden/secret.md"}}));
}

// The listing gives tags but no blob ids. An equal tag is enough for a.md, unchanged here, and for
// c.md, deleted here. b.md has a local change, so the remote note is fetched in spite of the equal
// tag. d.md has no tag on either side, and two empty tags prove nothing.
TEST(PlanNotes, AWebDavTagProvesTheBaseOnlyWhereNoLocalChangeHangsOnIt) {
  const NoteBases bases = {{"a.md", {kX, "\"1\""}},
                           {"b.md", {kX, "\"1\""}},
                           {"c.md", {kX, "\"1\""}},
                           {"d.md", {kX, ""}}};
  const LocalFiles local = {{"a.md", kX}, {"b.md", kY}, {"d.md", kX}};
  const std::vector<RemoteNote> listing = {
      {"a.md", "", "\"1\""}, {"b.md", "", "\"1\""}, {"c.md", "", "\"1\""}, {"d.md", "", ""}};
  EXPECT_EQ(
      planned(planNotes(bases, local, {&listing, true})),
      (std::vector<Planned>{
          {"a.md", A::InStep}, {"b.md", A::Take}, {"c.md", A::DeletedHere}, {"d.md", A::Take}}));
}

// The W/ prefix is ignored in both directions, but the rest must be equal: 5-2 against 5-1 is a
// Take.
TEST(PlanNotes, AWeakTagNamesTheVersionOfTheSameStrongTag) {
  // Apache calls a tag weak within a second of a change, and the same tag strong afterwards.
  const NoteBases bases = {
      {"a.md", {kX, "\"5-1\""}}, {"b.md", {kX, "W/\"5-1\""}}, {"c.md", {kX, "\"5-1\""}}};
  const LocalFiles local = {{"a.md", kX}, {"b.md", kX}, {"c.md", kX}};
  const std::vector<RemoteNote> listing = {
      {"a.md", "", "W/\"5-1\""}, {"b.md", "", "\"5-1\""}, {"c.md", "", "W/\"5-2\""}};
  EXPECT_EQ(planned(planNotes(bases, local, {&listing, true})),
            (std::vector<Planned>{{"a.md", A::InStep}, {"b.md", A::InStep}, {"c.md", A::Take}}));
}

// nullopt is a file that exists without a known content. Taken as unchanged it would be
// RemovedThere, and a content nobody could compare would go.
TEST(PlanNotes, AFileThatCannotBeReadIsAChange) {
  const NoteBases bases = {{"a.md", {kX, ""}}};
  const LocalFiles local = {{"a.md", std::nullopt}};
  const std::vector<RemoteNote> none = {};
  EXPECT_EQ(planned(planNotes(bases, local, {&none, true})),
            (std::vector<Planned>{{"a.md", A::KeptDeletedThere}}));
}

// More than 20 removals ask whatever the total, so 21 of 1000 does and 20 of 100 does not. Below
// that, more than half asks: 11 of 20 does, 10 of 20 does not. With only one or two known notes
// even removing all of them does not ask, while 2 of 3 does.
TEST(RemovalNeedsConfirmation, ManyOrMoreThanHalf) {
  struct Case {
    std::size_t removals, known;
    bool ask;
  };
  const Case cases[] = {{20, 100, false}, {21, 100, true}, {21, 1000, true}, {2, 4, false},
                        {3, 4, true},     {2, 2, false},   {1, 1, false},    {0, 0, false},
                        {2, 3, true},     {10, 20, false}, {11, 20, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(removalNeedsConfirmation(c.removals, c.known), c.ask) << c.removals << "/" << c.known;
  }
}

}  // namespace
}  // namespace vesk
