// QSettings behind the setting-store seam.
#include "platform/qt/qsettings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstring>

namespace {

const char* const kValueName = "filepath";

// A settings file holds one short value; one this large is not ours, and reading it could take all memory.
constexpr qint64 SETTINGS_FILE_MAX_BYTES = 1 << 20;

// Where QSettings(NativeFormat, UserScope, "Quillfen", "Fetchwell") keeps its file. The store names the file
// itself so it can look at it before QSettings reads it: QSettings reads in its constructor, and a named pipe
// there would block it for good. The folder is learnt from QSettings for a name of the same organisation that
// has no file, so it is Qt's own choice (XDG_CONFIG_HOME, or QSettings::setPath).
QString SettingsFilePath() {
    QSettings probe(QSettings::NativeFormat, QSettings::UserScope, "Quillfen", "Fetchwell folder probe");
    return QFileInfo(probe.fileName()).dir().filePath("Fetchwell.conf");
}

enum class FileState { Missing, Usable, Unusable };

// A regular file (or a link to one) of a sane size is read; nothing else is read, written or replaced.
FileState StateOf(const QString& path) {
    QFileInfo file(path);
    if (!file.exists()) {
        return file.isSymLink() ? FileState::Unusable : FileState::Missing;  // a link to nowhere or a loop
    }
    if (!file.isFile() || file.size() > SETTINGS_FILE_MAX_BYTES) {
        return FileState::Unusable;
    }
    return FileState::Usable;
}

std::unique_ptr<QSettings> OpenSettings(const QString& path) {
    return std::make_unique<QSettings>(path, QSettings::NativeFormat);
}

// QSettings hands back a value it could not decode ("@Variant(" cut short) as the text itself. Its type marks
// are '@', a word and '('; a relative folder of that shape would be taken for one too, and give the default.
bool LooksLikeAnUndecodedValue(const QString& text) {
    static const QRegularExpression typeMark("^@[A-Za-z]+\\(");
    return typeMark.match(text).hasMatch();
}

}  // namespace

QSettingsStore::QSettingsStore() = default;
QSettingsStore::~QSettingsStore() = default;

bool QSettingsStore::OpenKey() {
    settings_.reset();
    const QString path = SettingsFilePath();
    if (StateOf(path) != FileState::Usable || !QFileInfo(path).isReadable()) {
        return false;
    }
    settings_ = OpenSettings(path);
    if (settings_->status() != QSettings::NoError) {
        settings_.reset();
        return false;
    }
    return true;
}

bool QSettingsStore::CreateKey() {
    settings_.reset();
    const QString path = SettingsFilePath();
    FileState state = StateOf(path);
    if (state == FileState::Unusable) {
        return false;
    }
    if (state == FileState::Missing) {
        QFile file(path);
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) ||
            !file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            return false;
        }
    }
    // A regular file that did not read cleanly is replaced by the next write, so the user's choice is kept.
    if (!QFileInfo(path).isWritable()) {
        return false;
    }
    settings_ = OpenSettings(path);
    return true;
}

bool QSettingsStore::ReadValue(char* destination, unsigned capacity) {
    if (!settings_ || !settings_->contains(kValueName)) {
        return false;
    }
    // Only a text is a folder: a list, a number or a value QSettings could not decode gives the default.
    QVariant value = settings_->value(kValueName);
    if (value.typeId() != QMetaType::QString) {
        return false;
    }
    QString text = value.toString();
    if (LooksLikeAnUndecodedValue(text)) {
        return false;
    }
    QByteArray bytes = text.toUtf8();
    // The folder with its terminating zero must fit whole; a zero inside would cut it to another folder.
    if (static_cast<unsigned long>(bytes.size()) >= capacity || bytes.contains('\0')) {
        return false;
    }
    std::memcpy(destination, bytes.constData(), static_cast<std::size_t>(bytes.size()) + 1);
    return true;
}

void QSettingsStore::WriteValue(const char* text, unsigned length) {
    if (!settings_) {
        return;
    }
    // The stored length counts the terminator; QSettings keeps the text without it.
    qsizetype characters = length > 0 && text[length - 1] == '\0' ? length - 1 : length;
    settings_->setValue(kValueName, QString::fromUtf8(text, characters));
    settings_->sync();
}

void QSettingsStore::CloseKey() {
    settings_.reset();
}
