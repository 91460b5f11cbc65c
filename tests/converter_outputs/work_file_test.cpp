// A working file is a writer's own: made exclusively under a name no one else uses, seen by a
// second writer of the same final name (in this process or another) as busy, and never renamed
// over a file someone else finished under the final name meanwhile.
#include "comm/work_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "comm/result_codes.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

bool writeThrough(const vexo::WorkFile& w, const std::string& bytes) { return testutil::writeFile(w.path(), bytes); }

}  // namespace

TEST(WorkFile, TakesTheFirstWorkingNameNoFileHas) {
  struct Case {
    const char* name;
    std::vector<std::string> userFiles;  // working names a user keeps files under
    std::string expected;
  };
  const Case cases[] = {
      {"a free folder", {}, "rec.mp4.part"},
      {"a user's rec.mp4.part", {"rec.mp4.part"}, "rec.mp4.1.part"},
      {"two of them", {"rec.mp4.part", "rec.mp4.1.part"}, "rec.mp4.2.part"},
      {"a gap", {"rec.mp4.part", "rec.mp4.2.part"}, "rec.mp4.1.part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir("workfile");
    for (const auto& f : c.userFiles) ASSERT_TRUE(testutil::writeFile(dir.file(f), "the user's " + f));
    vexo::WorkFile w;
    ASSERT_EQ(w.claim(dir.file("rec.mp4")), 0);
    EXPECT_EQ(w.path(), dir.file(c.expected));
    ASSERT_TRUE(writeThrough(w, "new"));
    EXPECT_EQ(w.commit(), 0);
    EXPECT_EQ(testutil::readFile(dir.file("rec.mp4")), "new");
    for (const auto& f : c.userFiles) EXPECT_EQ(testutil::readFile(dir.file(f)), "the user's " + f) << f;
  }
}

TEST(WorkFile, ADiscardRemovesOnlyItsOwnFile) {
  testutil::TempDir dir("workfile");
  ASSERT_TRUE(testutil::writeFile(dir.file("rec.wav.part"), "kept"));
  ASSERT_TRUE(testutil::writeFile(dir.file("rec.wav"), "older"));
  vexo::WorkFile w;
  ASSERT_EQ(w.claim(dir.file("rec.wav")), 0);
  ASSERT_TRUE(writeThrough(w, "half"));
  w.discard();
  EXPECT_FALSE(w.held());
  EXPECT_EQ(testutil::filesIn(dir.path()), (std::vector<std::string>{"rec.wav", "rec.wav.part"}));
  EXPECT_EQ(testutil::readFile(dir.file("rec.wav")), "older");
  EXPECT_EQ(testutil::readFile(dir.file("rec.wav.part")), "kept");

  // A file someone put under the working name meanwhile is theirs: neither removed nor named.
  ASSERT_EQ(w.claim(dir.file("rec.wav")), 0);
  const std::string work = w.path();
  ASSERT_EQ(work, dir.file("rec.wav.1.part"));
  fs::remove(work);
  ASSERT_TRUE(testutil::writeFile(work, "someone else's"));
  EXPECT_EQ(w.checkCommit(), vexo::kResultOutputBusy);
  EXPECT_EQ(w.commit(), vexo::kResultOutputBusy);
  EXPECT_EQ(testutil::readFile(work), "someone else's");
  EXPECT_EQ(testutil::readFile(dir.file("rec.wav")), "older");
  ASSERT_EQ(w.claim(dir.file("rec.wav")), 0);
  ASSERT_EQ(w.path(), dir.file("rec.wav.2.part"));
  fs::remove(w.path());
  ASSERT_TRUE(testutil::writeFile(w.path(), "someone else's too"));
  w.discard();
  EXPECT_EQ(testutil::readFile(dir.file("rec.wav.2.part")), "someone else's too");
}

TEST(WorkFile, ASecondWriterOfOneNameIsRefusedUntilTheFirstLetsGo) {
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "the first commits" : "the first discards");
    testutil::TempDir dir("workfile");
    // Taken by a user beforehand: the first writer numbers its working file, and is still seen.
    ASSERT_TRUE(testutil::writeFile(dir.file("out.mp4.part"), "user"));
    vexo::WorkFile first, second;
    ASSERT_EQ(first.claim(dir.file("out.mp4")), 0);
    EXPECT_EQ(second.claim(dir.file("out.mp4")), vexo::kResultOutputBusy);
    EXPECT_FALSE(second.held());
    // Another name in the folder, and the same name in another folder, are free.
    EXPECT_EQ(second.claim(dir.file("out2.mp4")), 0);
    second.discard();
    testutil::TempDir other("workfile");
    EXPECT_EQ(second.claim(other.file("out.mp4")), 0);
    second.discard();
    ASSERT_TRUE(writeThrough(first, "first"));
    if (commit)
      ASSERT_EQ(first.commit(), 0);
    else
      first.discard();
    EXPECT_EQ(second.claim(dir.file("out.mp4")), 0);
    second.discard();
    EXPECT_EQ(testutil::readFile(dir.file("out.mp4.part")), "user");
  }
}

// The scan for another writer goes over every working name, past the first free one: the user's
// file that made the first writer number its working name may be gone by the second claim, and
// the name it freed says nothing of the writer behind it.
TEST(WorkFile, AWriterBehindAFreedWorkingNameIsStillSeen) {
  testutil::TempDir dir("workfile");
  ASSERT_TRUE(testutil::writeFile(dir.file("out.mp4.part"), "user"));
  ASSERT_TRUE(testutil::writeFile(dir.file("out.mp4.1.part"), "user"));
  vexo::WorkFile first, second;
  ASSERT_EQ(first.claim(dir.file("out.mp4")), 0);
  ASSERT_EQ(first.path(), dir.file("out.mp4.2.part"));
  fs::remove(dir.file("out.mp4.part"));
  EXPECT_EQ(second.claim(dir.file("out.mp4")), vexo::kResultOutputBusy);
  EXPECT_FALSE(second.held());
  EXPECT_FALSE(fs::exists(dir.file("out.mp4.part"))) << "the second writer took a working name";
  first.discard();
}

TEST(WorkFile, AWriterInAnotherProcessIsSeen) {
  testutil::TempDir dir("workfile");
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    vexo::WorkFile w;
    const char claimed = w.claim(dir.file("out.mp4")) == 0 ? 'y' : 'n';
    (void)!write(toParent[1], &claimed, 1);
    char go;
    (void)!read(toChild[0], &go, 1);  // holds the claim until told
    _exit(0);
  }
  char claimed = 0;
  ASSERT_EQ(read(toParent[0], &claimed, 1), 1);
  ASSERT_EQ(claimed, 'y');
  vexo::WorkFile w;
  EXPECT_EQ(w.claim(dir.file("out.mp4")), vexo::kResultOutputBusy);
  const char go = 'g';
  ASSERT_EQ(write(toChild[1], &go, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The child ended without letting its working file go: what a crash leaves blocks nothing.
  ASSERT_TRUE(fs::exists(dir.file("out.mp4.part")));
  EXPECT_EQ(w.claim(dir.file("out.mp4")), 0);
  EXPECT_EQ(w.path(), dir.file("out.mp4.1.part"));
  close(toChild[0]);
  close(toChild[1]);
  close(toParent[0]);
  close(toParent[1]);
}

// Two conversions started at one instant into one output name: both look for a writer before
// either has made its working file, so only the claim's turn-taking keeps the second from
// numbering a working file of its own and writing beside the first. The two claims are let go
// together many times over, as one round rarely lands both in that gap.
TEST(WorkFile, OfTwoWritersClaimingOneNameAtOneInstantExactlyOneWins) {
  testutil::TempDir dir("workfile");
  constexpr int kRounds = 400;
  int bothWon = 0, noneWon = 0, otherResult = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string name = dir.file("out" + std::to_string(round) + ".mp4");
    vexo::WorkFile a, b;
    int ra = -1, rb = -1;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    auto claimer = [&](vexo::WorkFile& w, int& result) {
      ready.fetch_add(1);
      while (!go.load()) {
      }
      result = w.claim(name);
    };
    std::thread ta(claimer, std::ref(a), std::ref(ra));
    std::thread tb(claimer, std::ref(b), std::ref(rb));
    while (ready.load() < 2) std::this_thread::yield();
    go.store(true);
    ta.join();
    tb.join();
    const int won = (ra == 0) + (rb == 0);
    if (won == 2) ++bothWon;
    if (won == 0) ++noneWon;
    if (won == 1 && (ra == 0 ? rb : ra) != vexo::kResultOutputBusy) ++otherResult;
    EXPECT_EQ(a.held(), ra == 0);
    EXPECT_EQ(b.held(), rb == 0);
    a.discard();
    b.discard();
  }
  EXPECT_EQ(bothWon, 0) << "rounds of " << kRounds << " in which both writers took a working file";
  EXPECT_EQ(noneWon, 0) << "rounds of " << kRounds << " in which neither did";
  EXPECT_EQ(otherResult, 0) << "rounds in which the loser was refused otherwise than as busy";
  EXPECT_TRUE(testutil::filesIn(dir.path()).empty());
}

TEST(WorkFile, TheFinalNameIsNotTakenOverAFileSomeoneFinishedMeanwhile) {
  struct Case {
    const char* name;
    const char* before;  // the final name's file at the claim; null for none
    const char* after;   // written there before the commit; null to leave it
    bool named;
  };
  const Case cases[] = {
      {"no file before, none after", nullptr, nullptr, true},
      {"an older file left as it was", "older", nullptr, true},
      {"a file made meanwhile", nullptr, "another conversion's", false},
      {"the older file rewritten meanwhile", "older", "another conversion's, longer", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir("workfile");
    const std::string final = dir.file("out.mp4");
    if (c.before) {
      ASSERT_TRUE(testutil::writeFile(final, c.before));
    }
    vexo::WorkFile w;
    ASSERT_EQ(w.claim(final), 0);
    ASSERT_TRUE(writeThrough(w, "ours"));
    if (c.after) {
      // Written through a new file renamed into place, as a finishing writer does.
      ASSERT_TRUE(testutil::writeFile(dir.file("elsewhere"), c.after));
      fs::rename(dir.file("elsewhere"), final);
    }
    // Asked beforehand, the answer is the commit's own, and asking names nothing.
    EXPECT_EQ(w.checkCommit(), c.named ? 0 : vexo::kResultOutputBusy);
    EXPECT_TRUE(w.held());
    EXPECT_EQ(testutil::readFile(final), c.after ? c.after : c.before ? c.before : "");
    const int named = w.commit();
    EXPECT_FALSE(w.held());
    EXPECT_EQ(w.checkCommit(), 0) << "nothing held is nothing to refuse";
    if (c.named) {
      EXPECT_EQ(named, 0);
      EXPECT_EQ(testutil::readFile(final), "ours");
    } else {
      EXPECT_EQ(named, vexo::kResultOutputBusy);
      EXPECT_EQ(testutil::readFile(final), c.after);
    }
    EXPECT_EQ(testutil::filesIn(dir.path()), (std::vector<std::string>{"out.mp4"})) << "a working file was left";
  }
}

TEST(WorkFile, AFolderUnderTheNameIsRefusedAtTheClaim) {
  testutil::TempDir dir("workfile");
  fs::create_directory(dir.file("rec.wav"));
  vexo::WorkFile w;
  EXPECT_EQ(w.claim(dir.file("rec.wav")), vexo::kResultOpenFailed);
  EXPECT_FALSE(w.held());
  EXPECT_EQ(w.claim(dir.file("missing/rec.wav")), vexo::kResultOpenFailed);
  EXPECT_EQ(testutil::filesIn(dir.path()), (std::vector<std::string>{"rec.wav"}));
}

TEST(WorkFile, EveryWorkingNameTakenRefusesTheClaim) {
  testutil::TempDir dir("workfile");
  for (int n = 0; n <= vexo::WorkFile::kMaxNumbered; ++n)
    ASSERT_TRUE(testutil::writeFile(vexo::workFileName(dir.file("a.ts"), n), "x"));
  vexo::WorkFile w;
  EXPECT_EQ(w.claim(dir.file("a.ts")), vexo::kResultOpenFailed);
  EXPECT_FALSE(fs::exists(dir.file("a.ts")));
}
