// The report folder setting over the real QSettings store, in a settings folder of the test's own.
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>

#include "platform/qt/qsettings_store.h"
#include "settings/report_folder.h"
#include "settings/setting_store.h"
#include "shared_state.h"

namespace {
// The default that init installs. Every test that expects "no usable stored value" compares
// against it, so it must differ from any value a test stores.
const char* const kDefault = "/home/tech/ZT914reports";
// Reads the shared reportFolder buffer as UTF-8 up to its first zero, so tests can compare it as a
// QString, non-ASCII rows included.
QString Folder() {
    return QString::fromUtf8(reportFolder);
}
}  // namespace

// Each slot runs after init, so each test starts with a new, empty settings folder and with
// reportFolder holding "left over".
class QSettingsStoreTest : public QObject {
    Q_OBJECT

  private:
    // Built by hand to match where user-scope settings land under the path init gives setPath.
    // Tests can then check for, read, corrupt or block the file directly.
    QString SettingsFile() const { return settingsFolder_->filePath("Quillfen/Fetchwell.conf"); }
    // What the settings file holds, read as another program (or the next start) would.
    QVariant StoredValue() const {
        // A separate QSettings opened on the file itself, so the value is read from disk and not
        // from whatever store_ holds.
        QSettings settings(SettingsFile(), QSettings::NativeFormat);
        return settings.value("filepath");
    }
    void Store(const QString& value) {
        QSettings settings(SettingsFile(), QSettings::NativeFormat);
        settings.setValue("filepath", value);
    }

    // A pointer so each init can replace it; the previous temporary folder goes away with its
    // QTemporaryDir.
    std::unique_ptr<QTemporaryDir> settingsFolder_;
    // One store for the whole test object, installed again by each init.
    QSettingsStore store_;

  private slots:
    void init() {
        settingsFolder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(settingsFolder_->isValid());
        // Must come before any load or save, or QSettings would read and write the user's real
        // settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder_->path());
        InstallSettingStore(&store_);
        SetDefaultReportFolder(kDefault);
        // A marker that no test stores. A load that leaves the buffer alone shows up as "left
        // over" instead of the expected value.
        std::strcpy(reportFolder, "left over");
    }

    void firstStartCreatesTheSettingsFileWithTheDefault() {
        // Precondition: the new folder has no settings file yet.
        QVERIFY(!QFile::exists(SettingsFile()));

        LoadReportFolder();

        QCOMPARE(Folder(), QString(kDefault));
        QVERIFY(QFile::exists(SettingsFile()));
        QCOMPARE(StoredValue().toString(), QString(kDefault));
    }

    void missingValueGivesTheDefaultAndWritesNothing() {
        // The file exists and holds another key but no "filepath". Load must tell a missing value
        // apart from a missing file and must not add the default here.
        QDir().mkpath(settingsFolder_->filePath("Quillfen"));
        {
            QSettings settings(SettingsFile(), QSettings::NativeFormat);
            settings.setValue("other", "kept");
        }

        LoadReportFolder();

        QCOMPARE(Folder(), QString(kDefault));
        // An invalid QVariant means the key is still absent, unlike after a first start.
        QVERIFY(!StoredValue().isValid());
    }

    void valuesRoundTrip_data() {
        QTest::addColumn<QString>("folder");
        // An empty folder is a stored value and must come back empty, not as the default.
        QTest::newRow("empty") << "";
        QTest::newRow("plain") << "/srv/reports";
        QTest::newRow("not ASCII") << "/home/jürgen/Prüfberichte";
        QTest::newRow("backslashes") << "C:\\ZT914reports";
        QTest::newRow("INI punctuation") << "/data/a, b; c=d #1 [x] \"q\"";
    }
    void valuesRoundTrip() {
        QFETCH(QString, folder);
        // The first load writes the default, so the save below updates an existing file.
        LoadReportFolder();  // creates the file
        QByteArray bytes = folder.toUtf8();
        // Copies size() + 1 bytes so the zero after QByteArray's data ends the C string. For
        // example, "/srv/reports" copies 13 bytes.
        std::memcpy(reportFolder, bytes.constData(), static_cast<std::size_t>(bytes.size()) + 1);

        SaveReportFolder();
        // Overwrites the buffer so the compare proves that the load read the value back.
        std::strcpy(reportFolder, "left over");
        LoadReportFolder();

        QCOMPARE(Folder(), folder);
        QCOMPARE(StoredValue().toString(), folder);
    }

    void storedLength_data() {
        QTest::addColumn<int>("length");
        // The value is in characters; each row uses only 'f', so it is also the UTF-8 byte count.
        QTest::addColumn<int>("loaded");  // -1: the default
        QTest::newRow("1022") << 1022 << 1022;
        QTest::newRow("1023") << 1023 << 1023;
        // The buffer holds 1024 bytes, so 1023 characters plus the terminating zero fit exactly;
        // 1024 characters would need 1025.
        QTest::newRow("1024 fills the buffer without its zero: the default") << 1024 << -1;
        QTest::newRow("1025 is too long: the default") << 1025 << -1;
        QTest::newRow("4000 is too long: the default") << 4000 << -1;
    }
    void storedLength() {
        QFETCH(int, length);
        QFETCH(int, loaded);
        const QString value(length, QChar('f'));
        QDir().mkpath(settingsFolder_->filePath("Quillfen"));
        // Written straight to the file, so it bypasses any length limit in the save path.
        Store(value);

        LoadReportFolder();

        if (loaded < 0) {
            QCOMPARE(Folder(), QString(kDefault));
        } else {
            QCOMPARE(Folder(), QString(loaded, QChar('f')));
        }
        QCOMPARE(StoredValue().toString(), value);  // loading never rewrites the stored value
    }

    void unusableSettingsFileKeepsEditsInMemoryOnly() {
        // A folder where the settings file should be: it can be neither opened nor created.
        QVERIFY(QDir().mkpath(SettingsFile()));

        // The settings file cannot be read, so load falls back to the default.
        LoadReportFolder();
        QCOMPARE(Folder(), QString(kDefault));
        std::strcpy(reportFolder, "/srv/elsewhere");
        // The save cannot write, but must leave reportFolder as edited.
        SaveReportFolder();

        // The directory still stands: the failed save neither removed nor replaced it.
        QVERIFY(QFileInfo(SettingsFile()).isDir());
        QCOMPARE(Folder(), QString("/srv/elsewhere"));
    }

    // Values that are no plain text give the default, and loading leaves them stored as they are.
    void valuesThatAreNoText_data() {
        // Raw file lines written byte for byte, so QSettings' own escaping is bypassed and the
        // stored forms can be malformed.
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("a list") << QByteArray("filepath=/data/a, /data/b");
        QTest::newRow("a serialised value cut short") << QByteArray("filepath=@Variant(\\0\\0\\0\\x13");
        QTest::newRow("a broken serialised value") << QByteArray("filepath=@Variant(garbage");
        QTest::newRow("bytes") << QByteArray("filepath=@ByteArray(/data/reports)");
        QTest::newRow("a zero inside") << QByteArray("filepath=/data\\0/reports");
    }
    void valuesThatAreNoText() {
        QFETCH(QByteArray, line);
        QDir().mkpath(settingsFolder_->filePath("Quillfen"));
        QFile file(SettingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // "[General]" is the section where QSettings' ini format keeps top-level keys, so the line
        // is read as the "filepath" key.
        const QByteArray stored = "[General]\n" + line + "\n";
        file.write(stored);
        file.close();

        LoadReportFolder();

        QCOMPARE(Folder(), QString(kDefault));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A byte-for-byte compare proves that load neither rewrote nor reformatted the file.
        QCOMPARE(file.readAll(), stored);
    }

    // A folder whose name starts with '@' is stored escaped and comes back as it was.
    void aFolderStartingWithAnAtSignRoundTrips() {
        // Creates the file first, as a first start would.
        LoadReportFolder();
        std::strcpy(reportFolder, "@team/reports");
        SaveReportFolder();
        // Overwrites the buffer so only the reload can restore the value.
        std::strcpy(reportFolder, "left over");
        LoadReportFolder();
        QCOMPARE(Folder(), QString("@team/reports"));
    }
};

// Runs with a core application and no widgets, since only QSettings and files are used.
QTEST_GUILESS_MAIN(QSettingsStoreTest)
#include "qsettings_store_test.moc"
