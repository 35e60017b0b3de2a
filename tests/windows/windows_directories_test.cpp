// The directories seam on Windows, on real folders: the report folder made ready and locked by its lock file,
// current directory, folder forms, temporary files, renames and the flushes that make them durable, and
// earlier files kept aside or found held by another program.
#include "platform/windows/windows_directories.h"

#include <direct.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "download/protocol.h"
#include "download/report_files.h"
#include "shared_state.h"
#include "watched_directories.h"
#include "windows_test_support.h"

namespace {

std::string CurrentFolder() {
    char path[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(sizeof path, path);
    std::string folder(path, length);
    return folder.back() == '\\' ? folder : folder + "\\";
}

// The system's words for an error, as the report files quote them.
std::string SystemWords(DWORD error) {
    char text[256] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                  0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.')) {
        text[--length] = '\0';
    }
    return text;
}

// The names in a folder, "." and ".." left out.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0) {
                names.push_back(found.cFileName);
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    return names;
}

class WindowsDirectoriesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        original_ = CurrentFolder();
        scratch_ = NewScratchFolder("directories");
        ASSERT_EQ(_chdir(scratch_.c_str()), 0);
        directories_ = std::make_unique<WindowsDirectories>();  // starts in the scratch folder
        InstallDirectories(directories_.get());
    }
    void TearDown() override {
        ReleaseReportFolder();
        _chdir(original_.c_str());
        RemoveFolder(scratch_);
    }

    int Prepare(const std::string& folder) {
        std::snprintf(reportFolder, sizeof reportFolder, "%s", folder.c_str());
        return PrepareReportFolder();
    }

    // One report through the report files: 1 when it is saved, as CloseReportFile tells.
    int SaveReport(const char* name, const std::string& text) {
        ReportFile* file = OpenReportFile(name);
        if (file == nullptr) {
            return 0;
        }
        unsigned char chunk[CHUNK_MAX] = {};
        text.copy(reinterpret_cast<char*>(chunk), CHUNK_MAX - 1);
        if (!WriteReportChunk(file, chunk)) {
            return 0;
        }
        return CloseReportFile(file);
    }
    // The names in the current folder whose bytes are `text`.
    std::vector<std::string> FilesHolding(const std::string& text) {
        std::vector<std::string> names;
        for (const std::string& name : Entries(CurrentFolder())) {
            std::string content;
            if (ReadWholeFile(name, &content) && content == text) {
                names.push_back(name);
            }
        }
        return names;
    }

    std::string original_;
    std::string scratch_;
    std::unique_ptr<WindowsDirectories> directories_;
};

TEST_F(WindowsDirectoriesTest, PreparesAFolderSeveralLevelsDeepAndMakesItCurrent) {
    std::string folder = scratch_ + "site\\2026\\december";
    EXPECT_EQ(Prepare(folder), 1);
    EXPECT_TRUE(IsFolder(folder));
    EXPECT_EQ(CurrentFolder(), folder + "\\");
    // Again, now that it exists.
    EXPECT_EQ(Prepare(folder), 1);
    EXPECT_EQ(CurrentFolder(), folder + "\\");
}

TEST_F(WindowsDirectoriesTest, AFolderTextEndingInABackslashIsTheSameFolder) {
    EXPECT_EQ(Prepare(scratch_ + "reports\\"), 1);
    EXPECT_EQ(CurrentFolder(), scratch_ + "reports\\");
}

TEST_F(WindowsDirectoriesTest, RefusesAFolderThatCannotBeMade) {
    ASSERT_TRUE(WriteWholeFile(scratch_ + "taken", "a file, not a folder"));
    const std::string cases[] = {
        "",                           // nothing to make current
        scratch_ + "taken",           // a file of that name
        scratch_ + "taken\\reports",  // below a file
        scratch_ + "bad|name",        // a character no Windows file name may hold
    };
    for (const std::string& folder : cases) {
        SCOPED_TRACE(folder);
        ASSERT_EQ(_chdir(scratch_.c_str()), 0);
        EXPECT_EQ(Prepare(folder), 0);
        EXPECT_EQ(CurrentFolder(), scratch_);
    }
}

TEST_F(WindowsDirectoriesTest, ARelativeFolderAlwaysMeansThePlaceBelowTheStartFolder) {
    EXPECT_EQ(Prepare("relative"), 1);
    EXPECT_EQ(Prepare("relative"), 1);  // not relative\relative, below the first run's folder
    EXPECT_EQ(CurrentFolder(), scratch_ + "relative\\");
    EXPECT_FALSE(IsFolder(scratch_ + "relative\\relative"));
}

// Neither form stands on its own: each is taken from the start folder in every run, even after a run on
// another drive, so the folder never nests one level deeper.
TEST_F(WindowsDirectoriesTest, DriveRelativeAndRootRelativeFoldersMeanTheSameFolderInEveryRun) {
    const std::string drive = scratch_.substr(0, 2);   // "Z:"
    const std::string belowRoot = scratch_.substr(2);  // "\tmp\...\"
    const std::string otherDrive = drive == "C:" ? "Z:\\" : "C:\\";
    struct Form {
        std::string text;
        std::string folder;
    };
    const Form forms[] = {
        {drive + "driverelative", scratch_ + "driverelative\\"},
        {belowRoot + "rootrelative", scratch_ + "rootrelative\\"},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.text);
        for (int run = 0; run < 2; ++run) {
            ASSERT_EQ(Prepare(form.text), 1);
            EXPECT_EQ(CurrentFolder(), form.folder);
            ReleaseReportFolder();
            ASSERT_TRUE(SetCurrentDirectoryA(otherDrive.c_str()));  // as if a run had gone elsewhere
        }
    }
    EXPECT_FALSE(IsFolder(scratch_ + "driverelative\\driverelative"));
}

// The lock is a file in the folder, held open alone: another run is refused, whichever way it names the
// folder, and nothing is left in it once the run lets it go.
TEST_F(WindowsDirectoriesTest, OneRunAtATimeInAFolder) {
    WindowsDirectories second;  // another run, started in the scratch folder too
    ASSERT_EQ(Prepare(scratch_ + "locked"), 1);
    const std::string lockFile = scratch_ + "locked\\" + LOCK_FILE_NAME;
    DWORD attributes = GetFileAttributesA(lockFile.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << "the lock is in the folder itself";
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    char shortName[MAX_PATH] = {};
    ASSERT_NE(GetShortPathNameA((scratch_ + "locked").c_str(), shortName, sizeof shortName), 0u);

    InstallDirectories(&second);
    const std::string spellings[] = {
        "locked",               // relative to the start folder
        scratch_ + "LOCKED\\",  // other letters' case, a trailing backslash
        scratch_ + "locked\\..\\locked",
        shortName,  // the short name Windows gives a long one
    };
    for (const std::string& spelling : spellings) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(Prepare(spelling), 0);
        EXPECT_TRUE(ReportFolderInUse());
        EXPECT_FALSE(ReportFolderLockFilePresent());
    }
    EXPECT_EQ(Prepare(scratch_ + "other"), 1) << "another folder is free";
    ReleaseReportFolder();
    InstallDirectories(directories_.get());
    directories_->UnlockFolder();
    EXPECT_EQ(GetFileAttributesA(lockFile.c_str()), INVALID_FILE_ATTRIBUTES)
        << "the lock file goes with its run";
    InstallDirectories(&second);
    EXPECT_EQ(Prepare("locked"), 1) << "free once the first run lets it go";
    EXPECT_FALSE(ReportFolderInUse());
    ReleaseReportFolder();
    InstallDirectories(directories_.get());
    EXPECT_TRUE(Entries(scratch_ + "locked").empty());
}

// Another run on this computer holds the folder's lock file, open without sharing: this run is refused, and
// leftover temporary files are not its to remove. (Between computers the holder's range lock refuses it too,
// where a file server does not enforce sharing modes; Wine does not enforce them between two prefixes, which
// the two-computer test uses: tests/windows/two-computers-test.)
TEST_F(WindowsDirectoriesTest, AFolderWhoseLockFileAnotherRunHoldsIsInUse) {
    struct Holder {
        const char* name;
        bool rangeLocked;
    };
    const Holder holders[] = {
        {"its range locked", true},
        {"a run stopped between opening and locking it", false},
    };
    ASSERT_TRUE(CreateDirectoryA((scratch_ + "held").c_str(), nullptr));
    const std::string lockFile = scratch_ + "held\\" + LOCK_FILE_NAME;
    const std::string leftover = scratch_ + "held\\fetchwell.k1ll3d.part";
    const std::string lockText =
        "fetchwell download on Windows, process 7 on OTHERPC; the file goes when the run ends\r\n";
    for (const Holder& holder : holders) {
        SCOPED_TRACE(holder.name);
        ASSERT_TRUE(WriteWholeFile(lockFile, lockText));
        ASSERT_TRUE(WriteWholeFile(leftover, "another run's report, on its way"));
        HANDLE held = CreateFileA(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        OVERLAPPED from{};
        if (holder.rangeLocked) {
            ASSERT_TRUE(LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                                   MAXDWORD, &from));
        }

        EXPECT_EQ(Prepare(scratch_ + "held"), 0);
        EXPECT_TRUE(ReportFolderInUse());
        EXPECT_FALSE(ReportFolderLockFilePresent());
        directories_->RemoveTemporaryFiles();  // asked even so, in the folder, without holding it
        EXPECT_TRUE(FileExists(leftover)) << "removed while another run holds the folder";

        if (holder.rangeLocked) {
            UnlockFileEx(held, 0, MAXDWORD, MAXDWORD, &from);
        }
        CloseHandle(held);
        std::string content;
        ASSERT_TRUE(ReadWholeFile(lockFile, &content)) << "the holder's lock file was removed";
        EXPECT_EQ(content, lockText);
        ASSERT_EQ(_chdir(scratch_.c_str()), 0);
    }
}

// A lock file that nobody holds was left by a run that could not remove it. One a Windows run wrote (or an
// empty one) is taken over, since a Windows run holds its lock file open for as long as it runs; any other is
// another system's (fetchwell on Linux writes its own and closes it) and stays, told as present.
TEST_F(WindowsDirectoriesTest, ALockFileNobodyHoldsIsTakenOverOnlyWhenAWindowsRunLeftIt) {
    struct Left {
        const char* name;
        std::string text;
        bool takenOver;
    };
    const Left cases[] = {
        {"a Windows run's, after a power cut",
         "fetchwell download on Windows, process 7 on OTHERPC; the file goes when the run ends\r\n", true},
        {"an empty one", "", true},
        {"a Linux run's", "fetchwell download, process 4242 on elsewhere\n", false},
        {"anything else", "do not remove\r\n", false},
    };
    const std::string folder = scratch_ + "left";
    const std::string lockFile = folder + "\\" + LOCK_FILE_NAME;
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    for (const Left& left : cases) {
        SCOPED_TRACE(left.name);
        ASSERT_TRUE(WriteWholeFile(lockFile, left.text));
        ASSERT_TRUE(WriteWholeFile(folder + "\\fetchwell.k1ll3d.part", "half a report"));
        EXPECT_EQ(Prepare(folder), left.takenOver ? 1 : 0);
        EXPECT_EQ(ReportFolderLockFilePresent(), !left.takenOver);
        EXPECT_EQ(FileExists(folder + "\\fetchwell.k1ll3d.part"), !left.takenOver);
        std::string content;
        if (left.takenOver) {
            ReleaseReportFolder();
            EXPECT_FALSE(FileExists(lockFile)) << "a lock file taken over goes with the run that took it";
        } else {
            ASSERT_TRUE(ReadWholeFile(lockFile, &content));
            EXPECT_EQ(content, left.text) << "another system's lock file is never touched";
            DeleteFileA(lockFile.c_str());
        }
        ASSERT_EQ(_chdir(scratch_.c_str()), 0);
    }
}

TEST_F(WindowsDirectoriesTest, TemporaryFilesAreNewAndLeftoversGoWithTheNextRun) {
    ASSERT_TRUE(CreateDirectoryA((scratch_ + "reports").c_str(), nullptr));
    ASSERT_TRUE(WriteWholeFile(scratch_ + "reports\\fetchwell.k1ll3d.part", "half a report"));
    ASSERT_TRUE(WriteWholeFile(scratch_ + "reports\\notes.part", "the user's"));
    ASSERT_EQ(Prepare(scratch_ + "reports"), 1);
    EXPECT_FALSE(FileExists("fetchwell.k1ll3d.part"));
    EXPECT_TRUE(FileExists("notes.part"));

    char first[TEMPORARY_NAME_SIZE];
    char second[TEMPORARY_NAME_SIZE];
    std::FILE* a = directories_->CreateTemporaryFile(first, sizeof first);
    std::FILE* b = directories_->CreateTemporaryFile(second, sizeof second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(IsTemporaryFileName(first)) << first;
    EXPECT_STRNE(first, second);
    std::fputs("bytes\r\n", a);  // no line-end translation: binary
    std::fclose(a);
    std::fclose(b);
    std::string content;
    ASSERT_TRUE(ReadWholeFile(first, &content));
    EXPECT_EQ(content, "bytes\r\n");
}

TEST_F(WindowsDirectoriesTest, AReportKeepsAnEarlierFileAsideAndNamesLoseTheirControlBytes) {
    ASSERT_EQ(Prepare(scratch_ + "reports"), 1);
    ASSERT_TRUE(WriteWholeFile("K_1-R001.TXT", "monday\f"));
    char name[REPORT_NAME_BUFFER_SIZE] =
        "K\x01"
        "1";
    SanitizeReportName(name);
    MakeReportFileName(name, 1);
    ASSERT_STREQ(name, "K_1-R001.TXT");
    ReportFile* file = OpenReportFile(name);
    ASSERT_NE(file, nullptr);
    unsigned char chunk[CHUNK_MAX] = {'t', 'u', 'e', '\f'};
    EXPECT_EQ(WriteReportChunk(file, chunk), 1);
    EXPECT_EQ(CloseReportFile(file), 1);
    std::string content;
    ASSERT_TRUE(ReadWholeFile("K_1-R001.TXT", &content));
    EXPECT_EQ(content, "tue\f");
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("K_1-R001.2*.TXT", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE) << "the earlier file kept aside under its time";
    FindClose(search);
    ASSERT_TRUE(ReadWholeFile(found.cFileName, &content));
    EXPECT_EQ(content, "monday\f");

    ASSERT_TRUE(CreateDirectoryA("D-R001.TXT", nullptr));
    EXPECT_EQ(OpenReportFile("D-R001.TXT"), nullptr) << "a folder at the report's name";
}

TEST_F(WindowsDirectoriesTest, ReturnsToTheStartFolder) {
    ASSERT_EQ(Prepare(scratch_ + "elsewhere"), 1);
    EXPECT_TRUE(directories_->ReturnToStartDirectory());
    EXPECT_EQ(CurrentFolder(), scratch_);
}

TEST_F(WindowsDirectoriesTest, RenamesNeverReplacing) {
    ASSERT_TRUE(WriteWholeFile("new", "new bytes"));
    ASSERT_TRUE(WriteWholeFile("old", "old bytes"));
    std::string content;

    EXPECT_FALSE(directories_->RenameFile("new", "old"));
    ASSERT_TRUE(ReadWholeFile("old", &content));
    EXPECT_EQ(content, "old bytes");
    EXPECT_TRUE(FileExists("new"));

    EXPECT_TRUE(directories_->RenameFile("new", "fresh"));
    ASSERT_TRUE(ReadWholeFile("fresh", &content));
    EXPECT_EQ(content, "new bytes");
    EXPECT_FALSE(FileExists("new"));
}

TEST_F(WindowsDirectoriesTest, SyncsAWrittenFile) {
    std::FILE* file = std::fopen("synced", "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("report text\r\n\f", file);
    ASSERT_EQ(std::fflush(file), 0);
    EXPECT_TRUE(directories_->SyncFile(file));
    std::fclose(file);
}

// Every rename is on the device before anything counts on it: each move is followed at once by the flush of
// the folder it happened in, and the bytes of each file that counts are flushed through its own handle.
TEST_F(WindowsDirectoriesTest, EachRenameIsFollowedByTheFlushOfItsFolder) {
    WatchedDirectories watched;
    InstallDirectories(&watched);
    ASSERT_EQ(Prepare(scratch_ + "reports"), 1);
    ASSERT_TRUE(WriteWholeFile("K-R001.TXT", "monday\f"));
    ASSERT_TRUE(WriteWholeFile("S-R003.TXT", "same\f"));
    struct Step {
        const char* name;
        std::function<void()> run;
        std::vector<std::string> calls;  // a move's names left out
    };
    const Step steps[] = {
        {"a report whose name holds other bytes",
         [&] { EXPECT_EQ(SaveReport("K-R001.TXT", "tuesday\f"), 1); },
         {"flush file", "move", "flush folder", "move", "flush folder", "flush folder"}},
        {"a new report",
         [&] { EXPECT_EQ(SaveReport("N-R002.TXT", "new\f"), 1); },
         {"flush file", "move", "flush folder", "flush folder"}},
        {"a report whose name holds its bytes: that file synced through its own handle",
         [&] { EXPECT_EQ(SaveReport("S-R003.TXT", "same\f"), 1); },
         {"flush file", "flush file", "flush folder"}},
        {"a report cut short",
         [&] {
             ReportFile* file = OpenReportFile("C-R004.TXT");
             ASSERT_NE(file, nullptr);
             unsigned char chunk[CHUNK_MAX] = {'h', 'a', 'l', 'f'};
             ASSERT_EQ(WriteReportChunk(file, chunk), 1);
             CloseCutReportFile(file);
         },
         {"flush file", "move", "flush folder", "flush folder"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        watched.Watch();
        step.run();
        std::vector<std::string> calls;
        for (const std::string& call : watched.calls) {
            calls.push_back(call.rfind("move ", 0) == 0 ? "move" : call);
        }
        EXPECT_EQ(calls, step.calls) << ::testing::PrintToString(watched.calls);
    }
    EXPECT_EQ(FilesHolding("tuesday\f"), std::vector<std::string>{"K-R001.TXT"});
    EXPECT_EQ(FilesHolding("monday\f").size(), 1u);
    EXPECT_EQ(FilesHolding("half"), std::vector<std::string>{"C-R004.INCOMPLETE.TXT"});
    InstallDirectories(directories_.get());
}

// A flush that fails is the file error wherever it comes, with the system's words for it, and no byte of the
// report or of an earlier file is lost.
TEST_F(WindowsDirectoriesTest, AFailedFlushIsTheFileErrorAndLosesNothing) {
    struct Case {
        const char* name;
        const char* earlier;  // the bytes already under the report's name, or none
        int failingFlush;     // by number, from the report's own
        const char* failedCall;
        const char* what;
    };
    const Case cases[] = {
        {"the report's own bytes", nullptr, 1, "flush file", "writing it to the disk failed"},
        {"the earlier file's move aside", "monday\f", 2, "flush folder",
         "the earlier file of this name could not be kept aside"},
        {"the report's move onto its name", "monday\f", 3, "flush folder",
         "the report could not take its name"},
        {"the folder at the end", nullptr, 3, "flush folder", "syncing the report folder failed"},
        {"an earlier copy of the report's bytes", "tuesday\f", 2, "flush file",
         "it holds the report's bytes but cannot be synced"},
    };
    const std::string words = SystemWords(ERROR_IO_DEVICE);
    ASSERT_FALSE(words.empty());
    int run = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WatchedDirectories watched;
        InstallDirectories(&watched);
        ASSERT_EQ(Prepare(scratch_ + "failing" + std::to_string(++run)), 1);
        if (test.earlier != nullptr) {
            ASSERT_TRUE(WriteWholeFile("K-R001.TXT", test.earlier));
        }
        watched.Watch(test.failingFlush);
        EXPECT_EQ(SaveReport("K-R001.TXT", "tuesday\f"), 0);
        ASSERT_GE(watched.calls.size(), 1u);
        int flushes = 0;
        for (const std::string& call : watched.calls) {
            if (call.rfind("flush", 0) == 0 && ++flushes == test.failingFlush) {
                EXPECT_EQ(call, test.failedCall);
            }
        }
        EXPECT_EQ(std::string(ReportFileFailure()), std::string("K-R001.TXT: ") + test.what + ": " + words);
        EXPECT_GE(FilesHolding("tuesday\f").size(), 1u) << "the report's bytes are kept";
        if (test.earlier != nullptr) {
            EXPECT_GE(FilesHolding(test.earlier).size(), 1u) << "the earlier file is kept";
        }
        ReleaseReportFolder();
        InstallDirectories(directories_.get());
        ASSERT_EQ(_chdir(scratch_.c_str()), 0);
    }
}

// An earlier report that another program has open (a spreadsheet, an editor). With full sharing the
// comparison sees through it; where the earlier file cannot be kept aside because the program shares no
// deleting, the report fails safely: the file error in the system's words, the earlier file as it was.
TEST_F(WindowsDirectoriesTest, AnEarlierReportHeldOpenByAnotherProgram) {
    struct Case {
        const char* name;
        DWORD access;
        DWORD sharing;
        const char* earlier;
        int saved;
    };
    const Case cases[] = {
        {"kept open for writing, no deleting shared: other bytes", GENERIC_READ | GENERIC_WRITE,
         FILE_SHARE_READ, "monday\f", 0},
        {"kept open for writing, no deleting shared: the same bytes", GENERIC_READ | GENERIC_WRITE,
         FILE_SHARE_READ, "tuesday\f", 0},
        {"kept open for writing, everything shared: the same bytes", GENERIC_READ | GENERIC_WRITE,
         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, "tuesday\f", 1},
        {"read with deleting shared: other bytes", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
         "monday\f", 1},
    };
    int run = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_EQ(Prepare(scratch_ + "held" + std::to_string(++run)), 1);
        ASSERT_TRUE(WriteWholeFile("K-R001.TXT", test.earlier));
        HANDLE holder = CreateFileA("K-R001.TXT", test.access, test.sharing, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);

        EXPECT_EQ(SaveReport("K-R001.TXT", "tuesday\f"), test.saved);
        CloseHandle(holder);
        std::string content;
        if (test.saved == 0) {
            EXPECT_EQ(std::string(ReportFileFailure()),
                      "K-R001.TXT: the earlier file of this name could not be kept aside: " +
                          SystemWords(ERROR_SHARING_VIOLATION));
            ASSERT_TRUE(ReadWholeFile("K-R001.TXT", &content));
            EXPECT_EQ(content, test.earlier) << "the earlier file as it was";
            EXPECT_EQ(FilesHolding("tuesday\f").size(), std::string(test.earlier) == "tuesday\f" ? 2u : 1u)
                << "the report's bytes are kept";
        } else {
            ASSERT_TRUE(ReadWholeFile("K-R001.TXT", &content));
            EXPECT_EQ(content, "tuesday\f");
            EXPECT_EQ(FilesHolding(test.earlier).size(), 1u) << "the same bytes once, other bytes kept aside";
        }
        ReleaseReportFolder();
        ASSERT_EQ(_chdir(scratch_.c_str()), 0);
    }
}

// SyncFile pushes a stream that OpenExistingFile opened, which only reads, through its handle.
TEST_F(WindowsDirectoriesTest, SyncsAFileOpenedOnlyToBeRead) {
    ASSERT_TRUE(WriteWholeFile("earlier", "report text\r\n\f"));
    WatchedDirectories watched;
    watched.Watch();
    std::FILE* file = watched.OpenExistingFile("earlier");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(watched.SyncFile(file));
    EXPECT_EQ(watched.calls, std::vector<std::string>{"flush file"});
    watched.Watch(1);
    EXPECT_FALSE(watched.SyncFile(file));
    std::fclose(file);
}

}  // namespace
