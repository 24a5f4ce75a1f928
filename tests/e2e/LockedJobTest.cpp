// A job folder's lock and its earlier result where they are hardest to keep: a lock that is
// refused (access denied), one left abandoned by a dead instance, the same folder by a link and
// another spelling (tests/e2e/locked-job makes the link), and an earlier "Success=TRUE" on a
// read-only mount whose delete reports success and leaves it there.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

#include "job/JobFileSet.h"
#include "tests/e2e/JobRun.h"

namespace qf::e2e {
namespace {

const std::string kBusy =
    "Quillfold is already running on this job folder. This start ends without touching the job.";
const std::string kUnclaimed =
    "Quillfold cannot make sure that no other instance runs on this job folder. This start ends "
    "without touching the job.";
const std::string kEarlierResultStays =
    "The result of an earlier job (OUTPUT.TXT) cannot be removed, so this job does not run; "
    "the host would read that result as this job's.";

// Every file of a folder (not its subfolders) with its bytes.
std::map<std::string, Bytes> FilesOf(const std::string& dir) {
  std::map<std::string, Bytes> files;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((dir + "*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return files;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    HANDLE h = CreateFileA((dir + data.cFileName).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    Bytes bytes;
    if (h != INVALID_HANDLE_VALUE) {
      bytes.resize(GetFileSize(h, nullptr));
      DWORD done = 0;
      if (!bytes.empty()) ReadFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr);
      bytes.resize(done);
      CloseHandle(h);
    }
    files[data.cFileName] = bytes;
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return files;
}

// A start that is refused: one box with this text before the folder's name, a non-zero exit.
void ExpectRefused(TQuillfoldRun& run, const std::string& text) {
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.FinishDismissingAll(60000));
  ASSERT_EQ(run.Boxes().size(), 1u) << run.BoxTexts();
  EXPECT_EQ(run.Boxes()[0].caption, "Error");
  EXPECT_EQ(run.Boxes()[0].text.substr(0, text.size()), text) << run.Boxes()[0].text;
  EXPECT_NE(run.ExitCode(), 0u);
}

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

void WriteJob(const TJobFolder& job, const std::vector<int32_t>& samples) {
  job.WriteBytes("IN.WAV", MakeWave(samples));
  job.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job.Path("IN.WAV"),
                                    "OUTPUT=1=" + job.Path("OUT.WAV")}));
}

// The folder's lock held under a descriptor that grants nothing, as an instance of another
// user could hold it: a start cannot take it, and must not take another one in its place. Once
// the lock is gone the job runs as if alone.
TEST(LockedJob, ALockThatIsRefusedRefusesTheJob) {
  TJobFolder job;
  const std::vector<int32_t> samples = TestSignal(3000, 16);
  WriteJob(job, samples);
  const std::string name = JobFolderLockName(job.Dir());
  // No access granted, and every access denied to everyone.
  alignas(DWORD) BYTE acl[256];
  auto* nothing = reinterpret_cast<ACL*>(acl);
  ASSERT_TRUE(InitializeAcl(nothing, sizeof acl, ACL_REVISION));
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                                       &everyone));
  ASSERT_TRUE(AddAccessDeniedAce(nothing, ACL_REVISION, GENERIC_ALL | MUTEX_ALL_ACCESS, everyone));
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nothing, FALSE));
  SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
  HANDLE lock = CreateMutexA(&sa, TRUE, name.c_str());
  ASSERT_NE(lock, nullptr);
  FreeSid(everyone);

  const auto before = FilesOf(job.Dir());
  {
    TQuillfoldRun second(job);
    ExpectRefused(second, kUnclaimed);
  }
  EXPECT_TRUE(FilesOf(job.Dir()) == before) << "the refused start changed the job folder";
  CloseHandle(lock);

  TJobResult r = RunJobPressing(job, "Process");
  EXPECT_TRUE(r.boxes.empty()) << Texts(r.boxes).front();
  EXPECT_EQ(r.output.value_or("<none>"), kSuccess);
  const TExpectedOutput expected = ExpectedOutput(samples, {}, 0, 0);
  EXPECT_TRUE(job.ReadBytes("OUT.WAV") == expected.wave);
  EXPECT_TRUE(job.ReadBytes("OUT.ovu") == expected.ovu);
}

// The lock of an instance that died outlives it while another process holds a handle to it;
// the next start finds it abandoned, which makes it that start's.
TEST(LockedJob, ALockAbandonedByADeadInstanceIsTheNextStartsOwn) {
  TJobFolder job;
  const std::vector<int32_t> samples = TestSignal(3000, 16);
  WriteJob(job, samples);
  HANDLE held = nullptr;
  {
    TQuillfoldRun first(job);
    ASSERT_NE(first.WaitMainWindowReady(), nullptr) << first.BoxTexts();
    held = OpenMutexA(SYNCHRONIZE, FALSE, JobFolderLockName(job.Dir()).c_str());
    ASSERT_NE(held, nullptr);
  }  // killed here, its lock held by no one but not gone
  TJobResult r = RunJobPressing(job, "Process");
  CloseHandle(held);
  EXPECT_TRUE(r.boxes.empty()) << Texts(r.boxes).front();
  EXPECT_EQ(r.output.value_or("<none>"), kSuccess);
  EXPECT_TRUE(job.ReadBytes("OUT.WAV") == ExpectedOutput(samples, {}, 0, 0).wave);
}

// The folder through a symbolic link, and in another case: the same folder, so the same lock.
TEST(LockedJob, TheSameFolderByALinkOrAnotherSpellingIsRefused) {
  const std::string folder = WindowsPath(QF_LOCKED_JOB_DIR "/FOLDER") + "\\";
  const std::string linked = WindowsPath(QF_LOCKED_JOB_DIR "/LINKED") + "\\";
  std::string lower = folder;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  ASSERT_NE(GetFileAttributesA(linked.c_str()), INVALID_FILE_ATTRIBUTES)
      << "no linked job folder (tests/e2e/locked-job makes one)";
  ASSERT_TRUE(CopyFileA(QuillfoldExePath().c_str(), (folder + "Quillfold.exe").c_str(), FALSE));
  for (const auto& [file, bytes] :
       {std::pair<std::string, Bytes>{"IN.WAV", MakeWave(TestSignal(3000, 16))},
        {"INPUT.TXT", ToBytes(Lines({"INPUT=1=" + folder + "IN.WAV",
                                     "OUTPUT=1=" + folder + "OUT.WAV"}))}}) {
    HANDLE h = CreateFileA((folder + file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr);
    CloseHandle(h);
  }
  {
    TQuillfoldRun first(folder);
    ASSERT_NE(first.WaitMainWindowReady(), nullptr) << first.BoxTexts();
    for (const std::string& other : {linked, lower}) {
      SCOPED_TRACE(other);
      TQuillfoldRun second(other);
      ExpectRefused(second, kBusy);
    }
  }
  for (const auto& [name, bytes] : FilesOf(folder)) DeleteFileA((folder + name).c_str());
}

// Under Wine a delete on a read-only mount reports success and the file stays: the stale
// "Success=TRUE" must stop the job with the message for it, and nothing is written.
TEST(LockedJob, AStaleResultThatADeleteDidNotRemoveStopsTheJob) {
  const std::string dir = WindowsPath(QF_LOCKED_JOB_DIR "/STALE") + "\\";
  const auto before = FilesOf(dir);
  ASSERT_EQ(before.count("OUTPUT.TXT"), 1u) << "no stale job (tests/e2e/locked-job makes one)";
  {
    TQuillfoldRun run(dir);
    ExpectRefused(run, kEarlierResultStays);
    ASSERT_EQ(run.Boxes().size(), 1u);
    EXPECT_EQ(run.Boxes()[0].text, kEarlierResultStays + "\n\n" + dir + "OUTPUT.TXT");
  }
  EXPECT_TRUE(FilesOf(dir) == before) << "a file of the job changed, or one was written";
}

}  // namespace
}  // namespace qf::e2e
