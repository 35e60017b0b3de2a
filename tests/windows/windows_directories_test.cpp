// The directories seam on Windows, on real folders: the report folder made ready and locked, current
// directory, folder forms, temporary files, renames, and earlier files kept aside.
#include "platform/windows/windows_directories.h"

#include <direct.h>
#include <gtest/gtest.h>

#include <cstring>

#include "download/protocol.h"
#include "download/report_files.h"
#include "shared_state.h"
#include "windows_test_support.h"

namespace {

std::string CurrentFolder() {
    char path[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(sizeof path, path);
    std::string folder(path, length);
    return folder.back() == '\\' ? folder : folder + "\\";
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

// The lock is a named mutex from the folder's full path: another run is refused, whichever way it names the
// folder, and nothing is left in it.
TEST_F(WindowsDirectoriesTest, OneRunAtATimeInAFolder) {
    WindowsDirectories second;  // another run, started in the scratch folder too
    ASSERT_EQ(Prepare(scratch_ + "locked"), 1);
    InstallDirectories(&second);
    EXPECT_EQ(Prepare("locked"), 0);
    EXPECT_TRUE(ReportFolderInUse());
    EXPECT_EQ(Prepare(scratch_ + "LOCKED\\"), 0) << "another spelling of the same folder";
    EXPECT_EQ(Prepare(scratch_ + "other"), 1) << "another folder is free";
    ReleaseReportFolder();
    InstallDirectories(directories_.get());
    directories_->UnlockFolder();
    InstallDirectories(&second);
    EXPECT_EQ(Prepare("locked"), 1) << "free once the first run lets it go";
    EXPECT_FALSE(ReportFolderInUse());
    ReleaseReportFolder();
    InstallDirectories(directories_.get());
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((scratch_ + "locked\\*").c_str(), &found);
    int entries = 0;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            entries += std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0;
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    EXPECT_EQ(entries, 0);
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

}  // namespace
