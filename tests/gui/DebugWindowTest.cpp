// The debug window offscreen against the simulated box in process.
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "BoxModel.h"
#include "Dialogs.h"
#include "SimChannel.h"
#include "UnitDebug.h"
#include "UnitMain.h"
#include "qir/test/DeflatedFile.h"
#include "qir/test/Fixtures.h"
#include "qir/test/ScriptedDialogs.h"
#include "qir/test/TempHome.h"
#include "qir/test/TextFit.h"

using namespace qir;
using qir::sim::DebugFault;

namespace {

QImage Picture(const TFormDebug& f) { return f.Image1->pixmap().toImage(); }

int Grey(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)); }

void DrainQueue() {
  while (!PopDebugLine().empty()) {
  }
}

}  // namespace

class DebugWindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<qir::sim::BoxModel> box_;
  std::unique_ptr<qir::test::ScriptedDialogs> script_;
  std::unique_ptr<TDialogsOverride> useScript_;
  QTemporaryDir dir_;

  std::unique_ptr<TFormDebug> Form(qir::sim::BoxConfig config = {},
                                   const std::string& entry = "A1B2C3") {
    box_ = std::make_unique<qir::sim::BoxModel>(config);
    auto form = std::make_unique<TFormDebug>([this](const DeviceEntry& e) {
      return std::make_unique<qir::sim::SimChannel>(
          *box_, e.serial ? qir::sim::SimFlavour::Serial : qir::sim::SimFlavour::Usb);
    });
    form->DeviceEntry = entry;
    form->show();
    return form;
  }
  QString FilePath() const { return dir_.filePath(QStringLiteral("capture.qird")); }
  // Line choice, then Start Save with the file given to the dialog.
  std::unique_ptr<TFormDebug> Capturing(qir::sim::BoxConfig config = {}) {
    auto form = Form(config);
    form->TimerAnimationTimer();  // enables the button
    script_->files.push_back(FilePath());
    QTest::mouseClick(form->ButtonStartStop, Qt::LeftButton);
    return form;
  }

 private slots:
  // The program's start-up: the faces the windows fall back on.
  void initTestCase() {
    qir::InitApplication();
    QVERIFY2(qir::test::UseWindowsFaces(), "no Windows faces in QIR_WINDOWS_FACES (fonts-wine)");
  }

  void init() {
    AdminMode = false;
    script_ = std::make_unique<qir::test::ScriptedDialogs>();
    useScript_ = std::make_unique<TDialogsOverride>(*script_);
    DrainQueue();
  }
  void cleanup() {
    useScript_.reset();
    AdminMode = false;
  }

  void formAsDesigned_data() {
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QRect>("image");
    QTest::addColumn<QRect>("radioGroup");
    QTest::newRow("user: the group covers the image")
        << false << QRect(16, 8, 225, 233) << QRect(16, 8, 225, 233);
    QTest::newRow("admin: side by side")
        << true << QRect(16, 8, 137, 233) << QRect(160, 8, 81, 233);
  }
  void formAsDesigned() {
    QFETCH(bool, admin);
    QFETCH(QRect, image);
    QFETCH(QRect, radioGroup);
    AdminMode = admin;
    auto form = Form();
    QCOMPARE(form->windowTitle(), QString("Debug"));
    QCOMPARE(form->size(), QSize(697, 296));
    QVERIFY(form->isModal());
    QVERIFY(form->windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(form->Image1->geometry(), image);
    QCOMPARE(form->RadioGroupLine->geometry(), radioGroup);
    QCOMPARE(form->RadioGroupLine->title(), QString(" Select Line "));
    QCOMPARE(form->ButtonStartStop->geometry(), QRect(16, 248, 225, 33));
    QCOMPARE(form->ListBoxDebug->geometry(), QRect(248, 8, 437, 274));
    QCOMPARE(form->TimerAnimation->interval(), 100);
    QCOMPARE(form->TimerAnimation->timerType(), Qt::PreciseTimer);
    QVERIFY(form->TimerAnimation->isActive());
  }

  void boxLinesOfferedFirstSelected() {
    qir::sim::BoxConfig config;
    config.lines = 4;
    auto form = Form(config);
    QCOMPARE(form->CaptureState, 1);
    QVERIFY(form->RadioGroupLine->isVisible());
    QStringList items;
    for (QAbstractButton* b : form->RadioGroupLineItems->buttons()) items << b->text();
    QCOMPARE(items, (QStringList{"1", "2", "3", "4"}));
    QCOMPARE(form->ItemIndex(), 0);
    QCOMPARE(form->ButtonStartStop->text(), QString("Start Save"));
    QVERIFY(!form->ButtonStartStop->isEnabled());
    form->TimerAnimationTimer();
    QVERIFY(form->ButtonStartStop->isEnabled());
    // Outside administrator mode the picture stays black while choosing.
    QCOMPARE(Picture(*form).pixel(100, 100), qRgb(0, 0, 0));
    QCOMPARE(form->Session().DeviceName, std::string("A1B2C3\0", 7));
  }

  // The line choice of an eight-line box, in either layout, and the capture.
  void textsShowWhole_data() {
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("capturing");
    QTest::newRow("user, line choice") << false << false;
    QTest::newRow("admin, line choice") << true << false;
    QTest::newRow("capturing") << false << true;
  }
  void textsShowWhole() {
    QFETCH(bool, admin);
    QFETCH(bool, capturing);
    AdminMode = admin;
    qir::sim::BoxConfig config;
    config.lines = 8;
    auto form = capturing ? Capturing(config) : Form(config);
    QCOMPARE(form->CaptureState, capturing ? 2 : 1);
    const auto misfits = qir::test::TextMisfits(*form);
    QVERIFY2(misfits.empty(), qPrintable(qir::test::Describe(misfits)));
  }

  // Outside administrator mode the line choice lies over the black picture;
  // it must cover it, or its captions vanish black on black.
  void lineChoiceCoversThePicture() {
    auto form = Form();
    form->TimerAnimationTimer();
    const QImage shown = form->grab().toImage();
    const QRect group = form->RadioGroupLine->geometry();
    const QPoint inside(group.right() - 8, group.bottom() - 8);
    // The group's own face (the style may shade it a little), not the picture.
    QVERIFY(QColor(shown.pixel(inside)).lightness() > 200);
  }

  void cancelledSaveDialogKeepsLineChoice() {
    qir::test::TempHome home;
    auto form = Form();
    form->ButtonStartStopClick();
    QCOMPARE(script_->shown.size(), size_t{1});
    const TSaveDialogOptions& o = script_->shown[0].saveOptions;
    QCOMPARE(script_->shown[0].kind, qir::test::ScriptedDialogs::Kind::SaveFile);
    QCOMPARE(o.filter, QString("QIR Debug File|*.qird|All Files|*.*"));
    QCOMPARE(o.defaultExt, QString("qird"));
    QVERIFY(o.overwritePrompt);
    QVERIFY(o.showHidden);
    QCOMPARE(o.folder, home.Documents());
    QCOMPARE(form->ButtonStartStop->text(), QString("Start Save"));
    QCOMPARE(form->CaptureState, 1);
    QVERIFY(form->isVisible());
    QVERIFY(!form->Session().Thread());
  }

  void captureDisplayBandsMove() {
    qir::sim::BoxConfig config;
    config.debug.fault = {DebugFault::Kind::Silent, 0};
    auto form = Capturing(config);
    QCOMPARE(form->CaptureState, 2);
    QVERIFY(!form->RadioGroupLine->isVisible());
    QCOMPARE(form->ButtonStartStop->text(), QString("Stop"));
    QCOMPARE(form->AnimationTick, 0);
    form->TimerAnimationTimer();
    QImage tick0 = Picture(*form);
    QCOMPARE(tick0.size(), QSize(225, 233));
    QCOMPARE(tick0.format(), QImage::Format_RGB32);
    QCOMPARE(tick0.pixel(0, 0), qRgb(0, 0, 0));
    QCOMPARE(tick0.pixel(1, 0), qRgb(7, 7, 7));
    QCOMPARE(Grey(tick0, 10, 200), BandGrey(10, 200, 0));
    form->TimerAnimationTimer();
    QImage tick1 = Picture(*form);
    QCOMPARE(tick1.pixel(0, 0), qRgb(246, 246, 246));
    QCOMPARE(form->AnimationTick, 2);
    // The elapsed time, white, in the middle.
    bool white = false;
    for (int x = 60; x < 165 && !white; ++x)
      for (int y = 100; y < 133 && !white; ++y) white = tick1.pixel(x, y) == qRgb(255, 255, 255);
    QVERIFY(white);
  }

  void shortLineEndsTheTicksDraining() {
    qir::sim::BoxConfig config;
    config.debug.fault = {DebugFault::Kind::Silent, 0};
    auto form = Capturing(config);
    PushDebugLine("L1C123@");
    PushDebugLine("ab");
    PushDebugLine("L1D5");
    form->TimerAnimationTimer();
    QCOMPARE(form->ListBoxDebug->count(), 1);
    const QRegularExpression timed(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  L1C123@$"));
    QVERIFY2(timed.match(form->ListBoxDebug->item(0)->text()).hasMatch(),
             qPrintable(form->ListBoxDebug->item(0)->text()));
    form->TimerAnimationTimer();
    QCOMPARE(form->ListBoxDebug->count(), 2);
    QVERIFY(form->ListBoxDebug->item(1)->text().endsWith("  L1D5"));
    QCOMPARE(form->ListBoxDebug->currentRow(), 1);
  }

  // Replies of part groups: the list says where the first was, and not
  // again within the second.
  void replyOutOfStepIsListed() {
    qir::sim::BoxConfig config;
    config.debug.burst = true;
    config.debug.fault = {DebugFault::Kind::OddReplies, 3};
    auto form = Capturing(config);
    QTRY_VERIFY(box_->Status(qir::sim::SimNow()).debugRequests >= 10);
    form->TimerAnimationTimer();
    QCOMPARE(form->ListBoxDebug->count(), 1);
    const QRegularExpression told(QStringLiteral(
        "^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  (Reply|\\d+ replies) out of step,? (the first )?"
        "at data byte 12288 \\(\\d+\\.\\d\\d\\d S\\): 4093 bytes, not whole groups of "
        "four words;"));
    QVERIFY2(told.match(form->ListBoxDebug->item(0)->text()).hasMatch(),
             qPrintable(form->ListBoxDebug->item(0)->text()));
    form->TimerAnimationTimer();
    QCOMPARE(form->ListBoxDebug->count(), 1);
  }

  void stopLeavesACompleteStream() {
    qir::sim::BoxConfig config;
    config.debug.burst = true;
    config.debug.keepSent = true;
    auto form = Capturing(config);
    // Enough sent for the file to hold more than its header and a reply,
    // the one reply in flight aside.
    QTRY_VERIFY(box_->DebugSent().size() > 3 * config.debug.maxReply);
    QTest::mouseClick(form->ButtonStartStop, Qt::LeftButton);
    QVERIFY(!form->isVisible());
    QVERIFY(script_->shown.size() == 1);  // the save dialog, no error box
    const std::string raw = test::ReadFile(FilePath().toStdString());
    std::vector<uint8_t> content;
    QVERIFY(test::InflateRaw(std::vector<uint8_t>(raw.begin(), raw.end()), content));
    const std::vector<uint8_t> header = DebugFileHeader(std::string("A1B2C3\0", 7), 0x0001, 4, 0);
    QVERIFY(content.size() > header.size() + 4096);
    QVERIFY(std::equal(header.begin(), header.end(), content.begin()));
  }

  void communicationErrorShownOnClosing() {
    qir::sim::BoxConfig config;
    config.debug.burst = true;
    config.debug.fault = {DebugFault::Kind::RefuseWrites, 5};
    auto form = Capturing(config);
    QTRY_VERIFY(form->Session().Thread()->Terminated());
    // The window does not notice: the bands go on.
    form->TimerAnimationTimer();
    QCOMPARE(form->CaptureState, 2);
    QCOMPARE(script_->shown.size(), size_t{1});
    form->close();
    QCOMPARE(script_->shown.size(), size_t{2});
    QCOMPARE(script_->shown[1].kind, qir::test::ScriptedDialogs::Kind::Message);
    QCOMPARE(script_->shown[1].messageKind, MsgKind::Error);
    QCOMPARE(script_->shown[1].text, QString("Communication Error"));
  }

  // The window closes, but first says why nothing was saved.
  void fileThatCannotBeCreatedIsReported_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("folder missing") << QStringLiteral("missing") << false;
    QTest::newRow("a file in the folder's place") << QStringLiteral("plain-file") << false;
    QTest::newRow("read-only folder") << QStringLiteral("read-only") << true;
  }
  void fileThatCannotBeCreatedIsReported() {
    QFETCH(QString, folder);
    QFETCH(bool, readOnly);
    QTemporaryDir scratch;
    const QString dir = scratch.filePath(folder);
    if (folder == QLatin1String("plain-file")) {
      QFile plain(dir);
      QVERIFY(plain.open(QIODevice::WriteOnly));
    }
    // The scratch folder must stay removable.
    const auto writable = qScopeGuard([&] {
      if (readOnly)
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    if (readOnly) {
      QVERIFY(QDir().mkdir(dir));
      QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner));
      QFile probe(dir + QStringLiteral("/probe"));
      if (probe.open(QIODevice::WriteOnly)) {
        probe.close();
        probe.remove();
        QSKIP("this user writes into read-only folders (root)");
      }
    }
    const QString path = dir + QStringLiteral("/x.qird");
    auto form = Form();
    script_->files.push_back(path);
    form->ButtonStartStopClick();
    QVERIFY(!form->isVisible());
    QVERIFY(!form->Session().Thread());
    QVERIFY(!QFile::exists(path));
    QCOMPARE(script_->shown.size(), size_t{2});
    const auto& box = script_->shown[1];
    QCOMPARE(box.kind, qir::test::ScriptedDialogs::Kind::Message);
    QCOMPARE(box.messageKind, MsgKind::Error);
    QCOMPARE(box.parent, form.get());
    const QString start = QStringLiteral("Cannot create file ") + path + QStringLiteral(": ");
    QVERIFY2(box.text.startsWith(start) && box.text.size() > start.size(), qPrintable(box.text));
#ifndef Q_OS_WIN
    // The system's own words for the failure.
    QVERIFY(std::fopen(path.toUtf8().constData(), "wb") == nullptr);
    QCOMPARE(box.text.mid(start.size()), QString::fromUtf8(std::strerror(errno)));
#endif
  }

  void noAnswerClosesTheWindowWithoutAMessage() {
    // The box knows itself by another name than the one asked for.
    qir::sim::BoxConfig config;
    config.instanceId = "OTHER";
    config.port = "COM9";
    auto silent = Form(config, "A1B2C3 [COM9]");
    QCOMPARE(silent->CaptureState, 0);
    QCOMPARE(silent->ButtonStartStop->text(), QString("Stop"));
    QTRY_VERIFY_WITH_TIMEOUT(!silent->isVisible(), 1000);
    QVERIFY(script_->shown.empty());
  }

  // The main window's Debug button opens the window modally on the selected
  // entry.
  void debugButtonOpensTheWindowOnTheEntry() {
    qir::sim::BoxConfig config;
    config.debug.fault = {DebugFault::Kind::Silent, 0};
    box_ = std::make_unique<qir::sim::BoxModel>(config);
    auto log = std::make_shared<qir::sim::SimCallLog>();
    TFormMain main([](TStrings* list) { *list = {"A1B2C3 [COM7]"}; },
                   qir::sim::SimChannelFactory(*box_, log));
    main.RefreshList();
    QString seen;
    QTimer watch;
    connect(&watch, &QTimer::timeout, [&] {
      auto* f = qobject_cast<TFormDebug*>(QApplication::activeModalWidget());
      if (!f || f->CaptureState != 1) return;
      seen = QString::fromStdString(f->DeviceEntry) + " " + QString::number(f->CaptureState);
      f->close();
    });
    watch.start(20);
    main.ButtonDebugClick();
    QCOMPARE(seen, QString("COM7 1"));
    const auto opens = log->Calls(qir::sim::SimCall::Kind::Open);
    QCOMPARE(opens.size(), size_t{1});
    QCOMPARE(opens[0].rate, 2000000);
  }

  void previewTracesTheLineInAdminMode() {
    AdminMode = true;
    qir::sim::BoxConfig config;
    config.debug.burst = true;
    auto form = Form(config);
    form->TimerAnimationTimer();
    const QImage p = Picture(*form);
    QCOMPARE(p.size(), QSize(137, 233));
    int white = 0;
    for (int x = 0; x < p.width(); ++x)
      for (int y = 0; y < p.height(); ++y) white += p.pixel(x, y) == qRgb(255, 255, 255);
    QVERIFY2(white > 137, qPrintable(QString::number(white)));
  }
};

QTEST_MAIN(DebugWindowTest)
#include "DebugWindowTest.moc"
