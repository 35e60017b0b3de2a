// The MSI under Wine, end to end: msiexec installs the program for the machine with its Start-menu shortcut
// and its Apps & Features entry, the installed program shows its dialog, a later version replaces an earlier
// one, and uninstalling removes all it installed while the user's reports and setting stay.
#include <windows.h>
// After <windows.h>:
#include <msi.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fetchwell_version.h"
#include "platform/windows/resource_ids_windows.h"
#include "program_driver.h"
#include "windows_test_support.h"

namespace {

const char SETTING_KEY[] = "Software\\Quillfen\\Fetchwell";
const char UNINSTALL_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const DWORD INSTALLER_PATIENCE_MS = 120000;
// Fixed for every version, so that each replaces the one before (packaging/windows/fetchwell.wxs).
const char UPGRADE_CODE[] = "{37B73B9D-298F-4CAC-B7AD-3D9387DB9871}";

std::string KnownFolder(int csidl) {
    char path[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

std::string InstallFolder() {
    return KnownFolder(CSIDL_PROGRAM_FILES) + "\\Fetchwell\\";
}

// Where the shortcut is: the Programs folder of all users, as Windows makes it for a per-machine install;
// Wine's installer puts it in the installing user's.
std::vector<std::string> ShortcutPlaces() {
    return {KnownFolder(CSIDL_COMMON_PROGRAMS) + "\\Fetchwell.lnk",
            KnownFolder(CSIDL_PROGRAMS) + "\\Fetchwell.lnk"};
}

std::string ReadText(HKEY root, const std::string& key, const char* name) {
    char value[1024];
    DWORD size = sizeof value;
    if (RegGetValueA(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
        return "<none>";
    }
    return value;
}

// The Apps & Features entries named Fetchwell: their versions and publishers.
struct ProductEntry {
    std::string version;
    std::string publisher;
};
std::vector<ProductEntry> ProductEntries() {
    std::vector<ProductEntry> entries;
    HKEY uninstall = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, 0, KEY_READ, &uninstall) != ERROR_SUCCESS) {
        return entries;
    }
    char name[256];
    for (DWORD index = 0;; ++index) {
        DWORD length = sizeof name;
        if (RegEnumKeyExA(uninstall, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        std::string key = std::string(UNINSTALL_KEY) + "\\" + name;
        if (ReadText(HKEY_LOCAL_MACHINE, key, "DisplayName") == "Fetchwell") {
            entries.push_back({ReadText(HKEY_LOCAL_MACHINE, key, "DisplayVersion"),
                               ReadText(HKEY_LOCAL_MACHINE, key, "Publisher")});
        }
    }
    RegCloseKey(uninstall);
    return entries;
}

// Runs msiexec with these arguments and waits for it; its exit code, or -1 when it did not end in time.
long Msiexec(const std::string& arguments) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::string commandLine = "msiexec.exe " + arguments;
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return -1;
    }
    long result = -1;
    if (WaitForSingleObject(process.hProcess, INSTALLER_PATIENCE_MS) == WAIT_OBJECT_0) {
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        result = static_cast<long>(code);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

// What a shortcut points at, and the file of its icon.
struct ShortcutView {
    std::string target;
    std::string workingFolder;
    std::string iconFile;
};
bool ReadShortcut(const std::string& path, ShortcutView* view) {
    IShellLinkA* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&link)))) {
        return false;
    }
    IPersistFile* file = nullptr;
    bool read = false;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        std::wstring widePath(path.begin(), path.end());
        if (SUCCEEDED(file->Load(widePath.c_str(), STGM_READ))) {
            char text[MAX_PATH] = {};
            link->GetPath(text, sizeof text, nullptr, 0);
            view->target = text;
            link->GetWorkingDirectory(text, sizeof text);
            view->workingFolder = text;
            int index = 0;
            link->GetIconLocation(text, sizeof text, &index);
            view->iconFile = text;
            read = true;
        }
        file->Release();
    }
    link->Release();
    return read;
}

// Paths compared as Windows does: case aside, with or without a closing backslash.
bool SamePath(std::string a, std::string b) {
    for (std::string* path : {&a, &b}) {
        if (!path->empty() && path->back() == '\\') {
            path->pop_back();
        }
    }
    return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

class InstallerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        scratch_ = NewScratchFolder("installer");
        msi_ = ProgramFolder() + "fetchwell.msi";
        olderMsi_ = ProgramFolder() + "fetchwell-older.msi";
        ASSERT_TRUE(FileExists(msi_));
        ASSERT_TRUE(ProductEntries().empty()) << "Fetchwell is installed already";
        // The user's own things, which no install or uninstall may touch.
        reports_ = scratch_ + "reports";
        ASSERT_TRUE(CreateDirectoryA(reports_.c_str(), nullptr));
        ASSERT_TRUE(WriteWholeFile(reports_ + "\\KETTLE 2200W-R001.TXT", "a report\r\n\f"));
        ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, SETTING_KEY, "filepath", REG_SZ, reports_.c_str(),
                                  static_cast<DWORD>(reports_.size() + 1)),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        program_.reset();
        // Whatever a failed test left installed goes, so that the next test starts clean.
        if (!ProductEntries().empty()) {
            Msiexec("/x \"" + msi_ + "\" /qn");
            Msiexec("/x \"" + olderMsi_ + "\" /qn");
        }
        RegDeleteTreeA(HKEY_CURRENT_USER, SETTING_KEY);
        RemoveFolder(scratch_);
        CoUninitialize();
    }

    void ExpectInstalled(const char* version) {
        for (const char* file : {"fetchwell.exe", "README.txt", "LICENSE.txt"}) {
            EXPECT_TRUE(FileExists(InstallFolder() + file)) << file;
        }
        std::vector<ProductEntry> entries = ProductEntries();
        ASSERT_EQ(entries.size(), 1u) << "one entry in Apps & Features";
        EXPECT_EQ(entries[0].version, version);
        EXPECT_EQ(entries[0].publisher, "Quillfen");

        // Installed for the machine, under the upgrade code that every version shares.
        char product[39] = {};
        ASSERT_EQ(MsiEnumRelatedProductsA(UPGRADE_CODE, 0, 0, product), static_cast<UINT>(ERROR_SUCCESS));
        char value[64] = {};
        DWORD length = sizeof value;
        ASSERT_EQ(MsiGetProductInfoExA(product, nullptr, MSIINSTALLCONTEXT_MACHINE,
                                       INSTALLPROPERTY_VERSIONSTRING, value, &length),
                  static_cast<UINT>(ERROR_SUCCESS))
            << "not installed for the machine";
        EXPECT_STREQ(value, version);
        length = sizeof value;
        EXPECT_NE(MsiGetProductInfoExA(product, nullptr, MSIINSTALLCONTEXT_USERUNMANAGED,
                                       INSTALLPROPERTY_VERSIONSTRING, value, &length),
                  static_cast<UINT>(ERROR_SUCCESS))
            << "installed for the user too";
        EXPECT_NE(MsiEnumRelatedProductsA(UPGRADE_CODE, 0, 1, product), static_cast<UINT>(ERROR_SUCCESS))
            << "one product under the upgrade code";

        int shortcuts = 0;
        for (const std::string& place : ShortcutPlaces()) {
            ShortcutView shortcut;
            if (!FileExists(place)) {
                continue;
            }
            ++shortcuts;
            ASSERT_TRUE(ReadShortcut(place, &shortcut)) << place;
            EXPECT_TRUE(SamePath(shortcut.target, InstallFolder() + "fetchwell.exe")) << shortcut.target;
            EXPECT_TRUE(SamePath(shortcut.workingFolder, InstallFolder())) << shortcut.workingFolder;
            EXPECT_TRUE(FileExists(shortcut.iconFile)) << "the program's icon: " << shortcut.iconFile;
        }
        EXPECT_EQ(shortcuts, 1) << "one Start-menu shortcut";
    }

    void ExpectNothingInstalledAndTheUsersThingsKept() {
        EXPECT_FALSE(IsFolder(InstallFolder())) << InstallFolder();
        for (const std::string& place : ShortcutPlaces()) {
            EXPECT_FALSE(FileExists(place)) << place;
        }
        EXPECT_TRUE(ProductEntries().empty());
        HKEY installer = nullptr;
        EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quillfen\\Fetchwell\\Installer", 0, KEY_READ,
                                &installer),
                  ERROR_SUCCESS);
        EXPECT_EQ(ReadText(HKEY_CURRENT_USER, SETTING_KEY, "filepath"), reports_);
        std::string report;
        EXPECT_TRUE(ReadWholeFile(reports_ + "\\KETTLE 2200W-R001.TXT", &report));
        EXPECT_EQ(report, "a report\r\n\f");
    }

    std::string scratch_;
    std::string msi_;
    std::string olderMsi_;
    std::string reports_;
    std::unique_ptr<ProgramDriver> program_;
};

TEST_F(InstallerTest, InstallsRunsAndUninstallsCleanly) {
    ASSERT_EQ(Msiexec("/i \"" + msi_ + "\" /qn"), 0);
    ExpectInstalled(FETCHWELL_VERSION_TEXT);

    // The installed program starts, from the folder the shortcut starts it in, with the user's setting.
    program_ = std::make_unique<ProgramDriver>();
    ASSERT_TRUE(program_->Start(InstallFolder() + "fetchwell.exe", InstallFolder()));
    ASSERT_TRUE(program_->WaitForDialog()) << "the installed program shows no dialog";
    EXPECT_TRUE(WaitUntil([&] { return program_->Text(IDC_STATUS) == "Status: IDLE"; }));
    EXPECT_EQ(program_->Text(IDC_FOLDER), reports_);
    program_->Command(IDC_EXIT);
    DWORD code = 1;
    EXPECT_TRUE(program_->WaitForExit(&code));
    EXPECT_EQ(code, 0u);
    program_.reset();

    ASSERT_EQ(Msiexec("/x \"" + msi_ + "\" /qn"), 0);
    ExpectNothingInstalledAndTheUsersThingsKept();
}

TEST_F(InstallerTest, ALaterVersionReplacesAnEarlierOne) {
    ASSERT_TRUE(FileExists(olderMsi_));
    ASSERT_EQ(Msiexec("/i \"" + olderMsi_ + "\" /qn"), 0);
    ExpectInstalled("0.9.0");

    ASSERT_EQ(Msiexec("/i \"" + msi_ + "\" /qn"), 0);
    ExpectInstalled(FETCHWELL_VERSION_TEXT);

    // And the earlier one does not go back over the later one.
    EXPECT_NE(Msiexec("/i \"" + olderMsi_ + "\" /qn"), 0);
    ExpectInstalled(FETCHWELL_VERSION_TEXT);

    ASSERT_EQ(Msiexec("/x \"" + msi_ + "\" /qn"), 0);
    ExpectNothingInstalledAndTheUsersThingsKept();
}

}  // namespace
