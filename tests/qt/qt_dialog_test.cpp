// The desktop program's dialog with real widgets on Qt's offscreen platform: its layout, and downloads from
// the simulated instrument on the virtual clock driven by clicks, with the message boxes and the folder
// picker answered as a user would.
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "download/directories.h"
#include "download/protocol.h"
#include "link/clock.h"
#include "link/driver.h"
#include "platform/posix/port_advice.h"
#include "platform/posix/posix_directories.h"
#include "platform/posix/termios_driver.h"
#include "platform/qt/main_dialog.h"
#include "platform/qt/qsettings_store.h"
#include "platform/qt/qt_windowing.h"
#include "settings/setting_store.h"
#include "shared_state.h"
#include "sim/sim_driver.h"
#include "temp_folder.h"
#include "ui/resource_ids.h"
#include "ui/strings.h"

namespace {

// A copy of a message box's contents, taken before it is answered, because the box is gone once
// clicked.
struct SeenBox {
    QString title;
    QString text;
    QString informativeText;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
    QString statusLine;  // the dialog's status line while the box was up
};

// Answers the program's modal boxes and folder pickers as they come up: message boxes from a script of
// buttons, folder pickers with a folder or a cancel. It looks for them every few milliseconds from inside
// their own loops.
class ModalAnswerer : public QObject {
  public:
    // The timer starts at once and also fires inside the nested event loops of modal boxes and
    // pickers, which is how those get answered while the code that opened them is blocked.
    ModalAnswerer() {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start();
    }

    QList<QMessageBox::StandardButton> answers;  // when they run out, the box's default button
    std::optional<QString> pickedFolder;         // nothing: the picker is cancelled
    // Optional; when unset, the box is recorded with an empty status line.
    std::function<QString()> statusLine;
    // Every box answered, in the order shown.
    QList<SeenBox> boxes;
    // The title of each folder picker seen, whether it was accepted or cancelled.
    QStringList pickerTitles;

  private:
    // Handles at most one modal window per tick, the one Qt reports as active; nested modals are
    // reached on later ticks.
    void Poll() {
        // Boxes live on the stack, so the next one may have the last one's address: each is marked when
        // answered.
        QWidget* modal = QApplication::activeModalWidget();
        // Without the mark, a tick that comes before a clicked box has closed would answer it a
        // second time.
        if (modal == nullptr || modal->property("answered").toBool()) {
            return;
        }
        modal->setProperty("answered", true);
        // Recorded before the click, because clicking closes the box.
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.append({box->windowTitle(), box->text(), box->informativeText(), box->icon(),
                          box->standardButtons(), box->standardButton(box->defaultButton()),
                          statusLine ? statusLine() : QString()});
            // Answers are taken in order. If the script names a button the box lacks, button()
            // gives null and the check below fails.
            QAbstractButton* button =
                answers.isEmpty() ? box->defaultButton() : box->button(answers.takeFirst());
            // QVERIFY in this void helper only records the failure and returns, leaving the box
            // open until the ten-second guard or the test ends it.
            QVERIFY(button != nullptr);
            button->click();
        } else if (auto* picker = qobject_cast<QFileDialog*>(modal)) {
            pickerTitles.append(picker->windowTitle());
            if (pickedFolder) {
                // As a user who opens the folder and chooses it. Picking it in its parent's
                // listing (selectFile) names it in the file name box only while that box is
                // without focus; Qt 6.8 has sometimes focused it by now, and the picker then
                // answers the parent folder.
                picker->setDirectory(*pickedFolder);
                static_cast<QDialog*>(picker)->accept();  // public as a QDialog
            } else {
                // Cancelling leaves the dialog's folder untouched, as
                // browseCancelledChangesNothing checks.
                picker->reject();
            }
        }
    }

    // Declared after the public fields, so it is destroyed first and can no longer call Poll on
    // members already gone.
    QTimer timer_;
};

// Reads the shared buffer the dialog writes, as UTF-8.
QString Folder() {
    return QString::fromUtf8(reportFolder);
}

}  // namespace

class QtDialogTest : public QObject {
    Q_OBJECT

  private:
    // Looks a control up by its resource id. Q_ASSERT checks only in debug builds; elsewhere a
    // wrong Widget type returns null.
    template <typename Widget>
    Widget* Control(int controlId) {
        auto* control = qobject_cast<Widget*>(dialog_->Control(controlId));
        Q_ASSERT(control != nullptr);
        return control;
    }
    QString Status() { return Control<QLabel>(IDC_STATUS)->text(); }
    // Reads user-scope settings under the path init set, through a separate QSettings, to see what
    // the dialog saved.
    QVariant StoredFolder() {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Quillfen", "Fetchwell");
        return settings.value("filepath");
    }
    // Initialise comes before show. Waiting for activation lets keyboard and focus tests reach the
    // dialog's widgets.
    void Open() {
        dialog_->Initialise();
        dialog_->show();
        QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
    }
    // The modal loop, ended by force after ten seconds so that a dialog that fails to end fails the test
    // instead of hanging it.
    int RunModal() {
        QTimer guard;
        guard.setSingleShot(true);
        // If the guard fires, done(-1) makes Run return -1, so a QCOMPARE against 0 fails. The
        // dialog as context drops the connection if the dialog is destroyed first.
        connect(&guard, &QTimer::timeout, dialog_.get(), [this] { dialog_->done(-1); });
        guard.start(10000);
        return dialog_->Run();
    }
    // The tests read the status straight after this click, expecting the whole download and its
    // boxes to finish inside it.
    void ClickDownload() { QTest::mouseClick(Control<QPushButton>(IDC_DOWNLOAD), Qt::LeftButton); }
    // Runs `action` at the download's first cancel check, which handles Qt's pending events.
    static void AtFirstCheck(std::function<void()> action) { QTimer::singleShot(0, std::move(action)); }

    // Set up anew in each init and released in cleanup, so the services installed in init outlive
    // the dialog that uses them.
    std::unique_ptr<QTemporaryDir> settingsFolder_;
    std::unique_ptr<TempFolder> work_;
    std::unique_ptr<PosixDirectories> directories_;
    QtWindowing windowing_;
    QtFolderPicker picker_;
    QSettingsStore store_;
    std::unique_ptr<SimInstrument> instrument_;
    std::unique_ptr<VirtualClock> clock_;
    std::unique_ptr<SimDriver> driver_;
    std::unique_ptr<MainDialog> dialog_;
    std::unique_ptr<ModalAnswerer> answerer_;
    // The report folder that init stores as the setting; downloaded files are looked for here.
    std::filesystem::path reports_;

  private slots:
    // The setting is written and every service installed before the MainDialog is built, so
    // construction and Initialise see the test's folder, instrument and clock.
    void init() {
        settingsFolder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(settingsFolder_->isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder_->path());
        work_ = std::make_unique<TempFolder>();
        reports_ = work_->Path() / "reports";
        {
            QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Quillfen", "Fetchwell");
            // Stored under the same names StoredFolder reads, so the dialog opens with reports_
            // rather than the default.
            settings.setValue("filepath", QString::fromStdString(reports_.string()));
        }
        directories_ = std::make_unique<PosixDirectories>();
        instrument_ = std::make_unique<SimInstrument>();
        // Three reports, which the download tests expect as three files.
        instrument_->SetReports(SampleReports());
        clock_ = std::make_unique<VirtualClock>();
        // The simulated driver works against the simulated instrument and the virtual clock, so
        // its timeouts follow that clock.
        driver_ = std::make_unique<SimDriver>(*instrument_, *clock_);
        InstallWindowing(&windowing_);
        InstallFolderPicker(&picker_);
        InstallSettingStore(&store_);
        InstallDirectories(directories_.get());
        InstallDriver(driver_.get());
        InstallClock(clock_.get());
        // Not expected to appear, since a stored value exists; it matters only if the stored one
        // is unusable.
        SetDefaultReportFolder("/home/tech/ZT914reports");
        dialog_ = std::make_unique<MainDialog>();
        answerer_ = std::make_unique<ModalAnswerer>();
        // Captures this, so each box records the dialog's status line while it was shown.
        answerer_->statusLine = [this] { return Status(); };
    }
    // The answerer goes first so its timer stops polling. The dialog goes next, while the
    // directories and folder it used still exist.
    void cleanup() {
        answerer_.reset();
        dialog_.reset();
        directories_.reset();
        work_.reset();
    }

    // Rectangles are in dialog units, as x, y, width, height, in template order.
    void templateLayout_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("units");
        QTest::newRow("help") << IDC_HELP << "QPushButton"
                              << "Help" << QRect(179, 40, 53, 14);
        QTest::newRow("status") << IDC_STATUS << "QLabel"
                                << "Status:" << QRect(11, 43, 164, 12);
        QTest::newRow("browse") << IDC_BROWSE << "QPushButton"
                                << "Browse" << QRect(179, 19, 53, 14);
        QTest::newRow("folder") << IDC_FOLDER << "QLineEdit"
                                << "" << QRect(10, 20, 164, 12);
        QTest::newRow("download") << IDC_DOWNLOAD << "QPushButton"
                                  << "Download Reports" << QRect(10, 60, 79, 14);
        QTest::newRow("exit") << IDC_EXIT << "QPushButton"
                              << "Exit" << QRect(179, 60, 53, 14);
        QTest::newRow("label") << IDC_FOLDER_LABEL << "QLabel"
                               << "Save report files to:" << QRect(11, 7, 164, 12);
    }
    // Each control in template order, of its kind, with its text, id and place, before the dialog is
    // initialised.
    void templateLayout() {
        QFETCH(int, id);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QRect, units);
        // Checked on the constructed dialog before Initialise, so the layout comes from
        // construction alone.
        QWidget* control = dialog_->Control(id);
        QVERIFY(control != nullptr);
        QCOMPARE(control->metaObject()->className(), kind);
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            QCOMPARE(button->text(), text);
            // Only Download is the default button, which lets Enter in the folder field start a
            // download.
            QCOMPARE(button->isDefault(), id == IDC_DOWNLOAD);
        } else if (auto* label = qobject_cast<QLabel*>(control)) {
            QCOMPARE(label->text(), text);
        } else {
            QCOMPARE(qobject_cast<QLineEdit*>(control)->text(), text);
        }
        QVERIFY(control->isEnabled());
        // Pixels are derived from the font's base units, so the check holds whatever the platform
        // font is.
        QCOMPARE(control->geometry(), DialogUnitsToPixels(units, BaseUnitsOf(dialog_->font())));
    }

    void controlsComeInTemplateOrder() {
        QList<int> ids;
        // Direct children come in creation order, which is expected to follow the template.
        for (QWidget* control : dialog_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            ids.append(control->property("controlId").toInt());
        }
        QCOMPARE(ids, (QList<int>{IDC_HELP, IDC_STATUS, IDC_BROWSE, IDC_FOLDER, IDC_DOWNLOAD, IDC_EXIT,
                                  IDC_FOLDER_LABEL}));
    }

    void dialogUnits_data() {
        QTest::addColumn<QRect>("units");
        QTest::addColumn<int>("baseX");
        QTest::addColumn<int>("baseY");
        QTest::addColumn<QRect>("pixels");
        // 179 * 7 / 4 = 313.25 and 53 * 7 / 4 = 92.75 round to the nearest pixel; halves round up.
        QTest::newRow("help button") << QRect(179, 40, 53, 14) << 7 << 16 << QRect(313, 80, 93, 28);
        // x and width scale by baseX / 4, y and height by baseY / 8. Here 1 * 6 / 4 = 1.5 gives 2,
        // 1 * 12 / 8 = 1.5 gives 2, 2 * 6 / 4 = 3, and 3 * 12 / 8 = 4.5 gives 5.
        QTest::newRow("halves") << QRect(1, 1, 2, 3) << 6 << 12 << QRect(2, 2, 3, 5);
        // 241 * 6 / 4 = 361.5 rounds up to 362, and 81 * 13 / 8 = 131.625 rounds to 132.
        QTest::newRow("the classic 8-point font") << QRect(0, 0, 241, 81) << 6 << 13 << QRect(0, 0, 362, 132);
    }
    void dialogUnits() {
        QFETCH(QRect, units);
        QFETCH(int, baseX);
        QFETCH(int, baseY);
        QFETCH(QRect, pixels);
        QCOMPARE(DialogUnitsToPixels(units, DialogBaseUnits{baseX, baseY}), pixels);
    }

    void windowIsAFixedDialogWithACloseBox() {
        Open();
        QCOMPARE(dialog_->windowTitle(), QString("ZT914 Report Download"));
        // The whole dialog is 241 by 81 units; equal minimum and maximum sizes make it
        // unresizable.
        const QSize size = DialogUnitsToPixels(QRect(0, 0, 241, 81), BaseUnitsOf(dialog_->font())).size();
        QCOMPARE(dialog_->minimumSize(), size);
        QCOMPARE(dialog_->maximumSize(), size);
        const Qt::WindowFlags flags = dialog_->windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowTitleHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    }

    void opensCentredOnThePrimaryScreen() {
        // Placed by Initialise alone, before show; the integer halving drops an odd pixel.
        dialog_->Initialise();
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QSize size = dialog_->frameGeometry().size();
        QCOMPARE(dialog_->pos(), screen.topLeft() + QPoint((screen.width() - size.width()) / 2,
                                                           (screen.height() - size.height()) / 2));
    }

    // Centred by the whole window, frame included, not by its inner area (which would sit half the frame's
    // extra height low), as it shows.
    void centredByItsFrameNotItsInnerArea() {
        Open();
        const QRect frame = dialog_->frameGeometry();
        // With no frame, frame and inner area coincide, so this test could not tell them apart.
        if (frame.size() == dialog_->geometry().size()) {
            QSKIP("this platform draws no frame");
        }
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QCOMPARE(frame.topLeft(), screen.topLeft() + QPoint((screen.width() - frame.width()) / 2,
                                                            (screen.height() - frame.height()) / 2));
    }

    // A port that exists in name only: the error box keeps its text and says below it which port, why and
    // what to do, in fetchwell-cli's words.
    void notConnectedSaysWhyBelowTheText() {
        // A real serial driver on a path that does not exist, so opening fails with ENOENT. It
        // replaces the simulated driver for this test only.
        TermiosDriver port("/nonexistent/ttyFW0");
        InstallDriver(&port);
        // The windowing hook turns the error text and the port's last open failure into the box's
        // informative text.
        windowing_.explainError = [&port](const char* body) {
            return ExplainNotConnected(body, port.LastOpenFailure());
        };
        Open();
        ClickDownload();
        // Cleared before the local port goes out of scope, since the hook captures it by
        // reference.
        windowing_.explainError = nullptr;
        QCOMPARE(answerer_->boxes.size(), 1);
        const SeenBox& box = answerer_->boxes[0];
        QCOMPARE(box.title, QString("DOWNLOAD ERROR"));
        QCOMPARE(box.text, QString("ZT914 not connected to PC USB"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.informativeText,
                 QString::fromStdString(OpenFailureAdvice({"/nonexistent/ttyFW0", ENOENT})));
        QVERIFY(box.informativeText.startsWith("Cannot open /nonexistent/ttyFW0: there is no such port"));
        // After the error box, the run ends as cancelled.
        QCOMPARE(Status(), QString("Status: CANCELLED"));
    }

    void otherErrorBoxesHaveNoInformativeText() {
        // Only the not-connected text with a recorded failure gets advice; other texts or an empty
        // failure give an empty string.
        QCOMPARE(ExplainNotConnected("Data transfer timeout", {"/dev/ttyUSB0", EBUSY}), QString());
        QCOMPARE(ExplainNotConnected("ZT914 not connected to PC USB", {}), QString());
    }

    void opensIdleWithTheStoredFolderAndDownloadFocused() {
        Open();
        QCOMPARE(Status(), QString("Status: IDLE"));
        QCOMPARE(Control<QLineEdit>(IDC_FOLDER)->text(), QString::fromStdString(reports_.string()));
        QCOMPARE(Control<QPushButton>(IDC_EXIT)->text(), QString("Exit"));
        // Download has focus on opening, so Enter starts a download at once.
        QCOMPARE(QApplication::focusWidget(), dialog_->Control(IDC_DOWNLOAD));
    }

    void tabFollowsTheTemplateOrder() {
        Open();
        // Starts at Help; five tabs should visit every focusable control and wrap back. The two
        // labels take no focus and are skipped.
        Control<QPushButton>(IDC_HELP)->setFocus();
        QList<int> order{IDC_HELP};
        for (int step = 0; step < 5; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order.append(QApplication::focusWidget()->property("controlId").toInt());
        }
        QCOMPARE(order, (QList<int>{IDC_HELP, IDC_BROWSE, IDC_FOLDER, IDC_DOWNLOAD, IDC_EXIT, IDC_HELP}));
    }

    void fullDownloadWithTheErase() {
        Open();
        // The first Yes answers the erase question and the second the "Are you sure?"
        // confirmation; both are needed for the erase.
        answerer_->answers = {QMessageBox::Yes, QMessageBox::Yes};

        ClickDownload();

        QCOMPARE(Status(), QString("Status: DONE"));
        QCOMPARE(Control<QPushButton>(IDC_EXIT)->text(), QString("Exit"));
        // Every control is enabled again after the run.
        for (int id : {IDC_DOWNLOAD, IDC_BROWSE, IDC_HELP, IDC_FOLDER}) {
            QVERIFY(dialog_->Control(id)->isEnabled());
        }
        const auto files = TempFolder::Files(reports_);
        QCOMPARE(files.size(), std::size_t{3});
        // Each file holds exactly its report's text.
        QCOMPARE(files.at("KETTLE 2200W-R001.TXT"), SampleReports()[0].text);
        QCOMPARE(files.at("DRILL 18V_CHG-R002.TXT"), SampleReports()[1].text);
        QCOMPARE(files.at("EXT LEAD 10M-R003.TXT"), SampleReports()[2].text);
        QVERIFY(instrument_->Erased());

        QCOMPARE(answerer_->boxes.size(), 2);
        const SeenBox& ask = answerer_->boxes[0];
        QCOMPARE(ask.title, QString("ERASE TEST RECORDS"));
        QCOMPARE(ask.text, QString("Erase Test Records in ZT914 memory?"));
        QCOMPARE(ask.icon, QMessageBox::NoIcon);
        QCOMPARE(ask.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(ask.defaultButton, QMessageBox::No);
        // The status already reads DONE while the erase question is up, so the files are written
        // before erasing is offered.
        QCOMPARE(ask.statusLine, QString("Status: DONE"));
        const SeenBox& confirm = answerer_->boxes[1];
        QCOMPARE(confirm.title, QString("ERASE TEST RECORDS"));
        QCOMPARE(confirm.text, QString("Erase Test Records in ZT914 memory:\n\nAre you sure?"));
        QCOMPARE(confirm.icon, QMessageBox::Warning);
        QCOMPARE(confirm.buttons, QMessageBox::Yes | QMessageBox::No);
        // No is the default on both boxes, so pressing Enter never erases.
        QCOMPARE(confirm.defaultButton, QMessageBox::No);
    }

    void enterInTheFolderFieldPressesDownload() {
        Open();
        // One No declines the erase, so the run ends without the confirmation box.
        answerer_->answers = {QMessageBox::No};
        // Return in the line edit triggers the dialog's default button, which is Download.
        QTest::keyClick(Control<QLineEdit>(IDC_FOLDER), Qt::Key_Return);

        QCOMPARE(Status(), QString("Status: DONE"));
        QCOMPARE(TempFolder::Files(reports_).size(), std::size_t{3});
        QVERIFY(!instrument_->Erased());
    }

    // Enter started the download; pressed again while it runs, it must not reach Cancel. After the run it
    // starts the next download, as the default button.
    void enterDuringTheDownloadDoesNotCancelIt() {
        Open();
        answerer_->answers = {QMessageBox::No, QMessageBox::No};
        // A second Return is sent at the first cancel check, while the run is in progress, to
        // whatever holds focus.
        AtFirstCheck([] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); });

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

        QCOMPARE(Status(), QString("Status: DONE"));
        // Not aborted means that Return did not reach the Cancel button.
        QVERIFY(!instrument_->Aborted());
        QCOMPARE(TempFolder::Files(reports_).size(), std::size_t{3});
        // The offscreen platform does not give the activation back to the dialog when a box closes; a window
        // manager does.
        dialog_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
        // Focus is back on Download after the run, so the next Return starts another download.
        QCOMPARE(QApplication::focusWidget(), dialog_->Control(IDC_DOWNLOAD));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

        // Two boxes: the first run's erase question, then the second run's, each answered No.
        QCOMPARE(answerer_->boxes.size(), 2);  // the second run's first erase question
        QVERIFY(dialog_->isVisible());
    }

    void cancelDuringTheDownload() {
        Open();
        QString labelWhenClicked;
        // During a run the Exit button is labelled Cancel and ends the download, not the dialog.
        AtFirstCheck([this, &labelWhenClicked] {
            auto* cancel = Control<QPushButton>(IDC_EXIT);
            labelWhenClicked = cancel->text();
            QTest::mouseClick(cancel, Qt::LeftButton);
        });

        ClickDownload();

        QCOMPARE(labelWhenClicked, QString("Cancel"));
        QCOMPARE(Status(), QString("Status: CANCELLED"));
        QVERIFY(answerer_->boxes.isEmpty());
        QVERIFY(instrument_->Aborted());
        QVERIFY(TempFolder::Files(reports_).empty());  // heard right after the first name: no file begun
        QCOMPARE(Control<QPushButton>(IDC_EXIT)->text(), QString("Exit"));
        QVERIFY(dialog_->isVisible());
        // The shared flag is back to zero once the cancelled run has ended.
        QCOMPARE(downloadActive, 0);
    }

    void timeOutShowsTheErrorThenCancelled() {
        FaultPlan faults;
        // The instrument stops answering from this byte on, so the read times out while the first
        // report is being received.
        faults.silentFromByte = INFO_BLOCK_SIZE + 40;  // inside the first report's text
        instrument_->SetFaults(faults);
        Open();

        ClickDownload();

        QCOMPARE(answerer_->boxes.size(), 1);
        const SeenBox& error = answerer_->boxes[0];
        QCOMPARE(error.title, QString("DOWNLOAD ERROR"));
        QCOMPARE(error.text, QString("Data transfer timeout"));
        QCOMPARE(error.icon, QMessageBox::Critical);
        QCOMPARE(error.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // The status line still shows the receiving step while the error box is up.
        QCOMPARE(error.statusLine, QString("Status: Receiving report #1 of 3..."));
        QCOMPARE(Status(), QString("Status: CANCELLED"));
        QCOMPARE(Control<QPushButton>(IDC_EXIT)->text(), QString("Exit"));
    }

    void helpShowsTheInstructions() {
        Open();
        QTest::mouseClick(Control<QPushButton>(IDC_HELP), Qt::LeftButton);

        QCOMPARE(answerer_->boxes.size(), 1);
        const SeenBox& help = answerer_->boxes[0];
        QCOMPARE(help.title, QString("Fetchwell HELP"));
        // The help text comes from the string table, not from a literal in the dialog.
        QCOMPARE(help.text, QString(StringTableText(IDS_HELP_TEXT)));
        QCOMPARE(help.icon, QMessageBox::NoIcon);
        QCOMPARE(help.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(Status(), QString("Status: IDLE"));
    }

    void folderFieldIsSavedOnEveryEdit() {
        Open();
        QLineEdit* field = Control<QLineEdit>(IDC_FOLDER);
        field->setFocus();
        // Select all, then Backspace, empties the field. This stores an empty string, not an
        // absent value.
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Backspace);
        QCOMPARE(StoredFolder().toString(), QString(""));
        QCOMPARE(Folder(), QString(""));

        const QString typed = "/srv/rep";
        for (qsizetype length = 1; length <= typed.size(); ++length) {
            // Each keystroke saves at once, so the stored value grows one character at a time.
            QTest::keyClick(field, typed[length - 1].toLatin1());
            QCOMPARE(StoredFolder().toString(), typed.left(length));
        }
        QCOMPARE(Folder(), QString("/srv/rep"));
    }

    void longFolderTextIsCutToWholeCharacters_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kept");
        const QString a1022(1022, QChar('a'));
        // 1022 + 3 = 1025 bytes, cut to 1023: the 1022 'a's plus "b". The buffer's last byte holds
        // the zero.
        QTest::newRow("ASCII") << a1022 + "bcd" << a1022 + "b";
        // The 1023rd and 1024th bytes are one character: it is left out whole rather than cut in half.
        QTest::newRow("two-byte character across the end") << a1022 + QString::fromUtf8("\xC3\xBC") << a1022;
        // 1021 one-byte characters plus a two-byte one end at byte 1023, so that character is kept
        // and only "z" is cut.
        QTest::newRow("two-byte character at the end")
            << QString(1021, QChar('a')) + QString::fromUtf8("\xC3\xBCz")
            << QString(1021, QChar('a')) + QString::fromUtf8("\xC3\xBC");
    }
    void longFolderTextIsCutToWholeCharacters() {
        QFETCH(QString, text);
        QFETCH(QString, kept);
        Open();
        // setText goes through the same edit handling as typing, so both the buffer and the
        // setting are cut.
        Control<QLineEdit>(IDC_FOLDER)->setText(text);
        QCOMPARE(Folder(), kept);
        QCOMPARE(StoredFolder().toString(), kept);
    }

    void browseCancelledChangesNothing() {
        Open();
        const QString before = Control<QLineEdit>(IDC_FOLDER)->text();

        // pickedFolder is unset, so the answerer cancels the picker.
        QTest::mouseClick(Control<QPushButton>(IDC_BROWSE), Qt::LeftButton);

        QCOMPARE(answerer_->pickerTitles, QStringList{"Select a folder for report files..."});
        QCOMPARE(Control<QLineEdit>(IDC_FOLDER)->text(), before);
        QCOMPARE(StoredFolder().toString(), before);
        QCOMPARE(Folder(), before);
    }

    void browseChosenIsShownAndSaved() {
        Open();
        const std::filesystem::path chosen = work_->Path() / "chosen";
        std::filesystem::create_directory(chosen);
        // The folder must exist for the picker to open it.
        answerer_->pickedFolder = QString::fromStdString(chosen.string());

        QTest::mouseClick(Control<QPushButton>(IDC_BROWSE), Qt::LeftButton);

        QCOMPARE(Control<QLineEdit>(IDC_FOLDER)->text(), *answerer_->pickedFolder);
        QCOMPARE(StoredFolder().toString(), *answerer_->pickedFolder);
        QCOMPARE(Folder(), *answerer_->pickedFolder);
    }

    void escapeLeavesTheWindowOpen() {
        Open();
        // Escape would normally reject a QDialog; here the dialog must stay open.
        QTest::keyClick(dialog_.get(), Qt::Key_Escape);
        QVERIFY(dialog_->isVisible());
    }

    void exitEndsTheModalDialogWithZero() {
        // Scheduled with a zero timer so the click lands inside Run's modal loop.
        QTimer::singleShot(0, this,
                           [this] { QTest::mouseClick(Control<QPushButton>(IDC_EXIT), Qt::LeftButton); });
        QCOMPARE(RunModal(), 0);
        QVERIFY(!dialog_->isVisible());
    }

    void closeBoxEndsTheModalDialogWithZero() {
        // Closing the window is what the close box does; it must end Run with 0, like Exit.
        QTimer::singleShot(0, this, [this] { dialog_->close(); });
        QCOMPARE(RunModal(), 0);
        QVERIFY(!dialog_->isVisible());
    }

    // The close box during a download ends the dialog, but the run goes on to its end, erase included, and
    // the modal loop returns only after it.
    void closeBoxDuringTheDownloadLetsTheRunFinish() {
        answerer_->answers = {QMessageBox::Yes, QMessageBox::Yes};
        bool downloadReturned = false;
        // The download runs inside the modal loop, and the close is scheduled for its first cancel
        // check.
        QTimer::singleShot(0, this, [this, &downloadReturned] {
            AtFirstCheck([this] { dialog_->close(); });
            ClickDownload();
            downloadReturned = true;
        });

        // Run returns only after the click handler has come back, which downloadReturned proves.
        QCOMPARE(RunModal(), 0);

        QVERIFY(downloadReturned);
        QVERIFY(!dialog_->isVisible());
        QCOMPARE(TempFolder::Files(reports_).size(), std::size_t{3});
        QCOMPARE(answerer_->boxes.size(), 2);
        // Closing did not abort the run: the erase still happened and the instrument saw no abort.
        QVERIFY(instrument_->Erased());
        QVERIFY(!instrument_->Aborted());
    }
};

// A full application object, which the widgets and message boxes need.
QTEST_MAIN(QtDialogTest)
#include "qt_dialog_test.moc"
