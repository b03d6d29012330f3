// lineutil's terminal window: the form as designed, the speed box, sending,
// the log, and the DTMF and FSK self-test in virtual time against the
// in-process simulated box, whose lines "hear" what the fake player plays.
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "BoxModel.h"
#include "Dialogs.h"
#include "LogView.h"
#include "SimChannel.h"
#include "UnitMain.h"
#include "UnitTerminal.h"
#include "Windows1252.h"
#include "qir/test/DrawnRows.h"
#include "qir/test/ScriptedDialogs.h"
#include "qir/test/TempDir.h"
#include "qir/test/TerminalWindowState.h"
#include "qir/test/TextFit.h"
#include "qir/test/VirtualClock.h"

using qir::MsgKind;
using qir::TColour;
using qir::TFormTerminal;
using qir::test::ShownColour;
using qir::test::ScriptedDialogs;

namespace {

constexpr char kNumber[] = "1234567890";

// The computer's sound reaching the box's lines: a recording that starts
// makes every line that is not deaf to it report the number a little later,
// as a box decoding the signal would.
class THearingPlayer : public qir::TSoundPlayer {
 public:
  THearingPlayer(qir::test::VirtualClock& clock, qir::sim::BoxModel*& box) : box_(box) {
    clock.OnAdvance([this](uint64_t now) { Deliver(now); });
  }

  std::vector<std::string> played;  // paths that started
  std::vector<std::string> asked;   // every path asked for
  std::set<int> deafToFsk, deafToDtmf;

  bool Play(const std::string& path) override {
    asked.push_back(path);
    pending_.clear();  // a new recording stops the one playing
    if (!std::filesystem::is_regular_file(path)) return false;
    played.push_back(path);
    const bool fsk = path.find(qir::kFskRecording) != std::string::npos;
    const uint64_t now = qir::sim::SimNow();
    for (int line = 1; line <= 8; ++line)
      if (!(fsk ? deafToFsk : deafToDtmf).count(line))
        pending_.push_back({now + (fsk ? 900u : 1300u) + 20u * line, line});
    return true;
  }
  void Stop() override { pending_.clear(); }

 private:
  struct Report {
    uint64_t due;
    int line;
  };
  void Deliver(uint64_t now) {
    while (!pending_.empty() && pending_.front().due <= now) {
      if (box_) box_->ReportCaller(pending_.front().line, kNumber, now);
      pending_.pop_front();
    }
  }

  qir::sim::BoxModel*& box_;
  std::deque<Report> pending_;
};

// A channel whose reads return set chunks, one per read, and which can be
// unplugged: then it opens, reads and writes nothing.
class TChunkChannel : public qir::TCDC {
 public:
  std::deque<std::string> chunks;
  bool plugged = true;
  std::string written;

  bool IsOpen() override { return open_; }
  bool Open(const std::string&, int32_t, int32_t) override { return open_ = plugged; }
  void Close() override { open_ = false; }
  int32_t Read(uint8_t* buffer, int32_t count) override {
    if (!open_ || !plugged || chunks.empty()) return 0;
    std::string& chunk = chunks.front();
    const size_t n = std::min(chunk.size(), static_cast<size_t>(count));
    std::copy_n(chunk.data(), n, buffer);
    chunk.erase(0, n);
    if (chunk.empty()) chunks.pop_front();
    return static_cast<int32_t>(n);
  }
  int32_t Write(const uint8_t* buffer, int32_t count) override {
    if (!open_ || !plugged) return 0;
    written.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(count));
    return count;
  }
  bool Purge() override { return open_; }

 private:
  bool open_ = false;
};

// Lets a test keep the chunk channel after the window took its own.
class TChunkRef : public qir::TCDC {
 public:
  explicit TChunkRef(std::shared_ptr<TChunkChannel> c) : c_(std::move(c)) {}
  bool IsOpen() override { return c_->IsOpen(); }
  bool Open(const std::string& n, int32_t r, int32_t t) override { return c_->Open(n, r, t); }
  void Close() override { c_->Close(); }
  int32_t Read(uint8_t* b, int32_t n) override { return c_->Read(b, n); }
  int32_t Write(const uint8_t* b, int32_t n) override { return c_->Write(b, n); }
  bool Purge() override { return c_->Purge(); }

 private:
  std::shared_ptr<TChunkChannel> c_;
};

qir::ChannelFactory ChunkFactory(std::shared_ptr<TChunkChannel> channel) {
  return [channel](const qir::DeviceEntry&) { return std::make_unique<TChunkRef>(channel); };
}

QString Written(const qir::sim::SimCallLog& log) {
  QString all;
  for (const auto& call : log.Calls(qir::sim::SimCall::Kind::Write))
    if (call.result > 0)
      all += QString::fromLatin1(reinterpret_cast<const char*>(call.data.data()),
                                 qsizetype(call.data.size()));
  return all;
}

bool BottomEnabled(const TFormTerminal& form) {
  for (QWidget* w : form.PanelBottom->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w != form.ButtonClearLog && !w->isEnabled()) return false;
  return true;
}

bool BottomDisabled(const TFormTerminal& form) {
  for (QWidget* w : form.PanelBottom->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w != form.ButtonClearLog && w->isEnabled()) return false;
  return form.ButtonClearLog->isEnabled();
}

void LeaveSpeedBox(TFormTerminal& form) {
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QCoreApplication::sendEvent(form.ComboBaudrate, &out);
}

}  // namespace

class TestFormTerminal : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<qir::test::VirtualClock> clock_;
  std::unique_ptr<qir::test::ScopedClock> useClock_;
  std::unique_ptr<qir::test::TempDir> dir_;
  std::unique_ptr<qir::sim::BoxModel> box_;
  qir::sim::BoxModel* boxForPlayer_ = nullptr;
  std::shared_ptr<qir::sim::SimCallLog> calls_;
  std::unique_ptr<THearingPlayer> player_;
  ScriptedDialogs script_;
  std::unique_ptr<qir::TDialogsOverride> useScript_;

  void UseBox(int lines) {
    qir::sim::BoxConfig config;
    config.lines = lines;
    box_ = std::make_unique<qir::sim::BoxModel>(config);
    boxForPlayer_ = box_.get();
  }

  void WriteRecordings(bool fsk = true, bool dtmf = true) {
    if (fsk) dir_->WriteText(qir::kFskRecording, "RIFF");
    if (dtmf) dir_->WriteText(qir::kDtmfRecording, "RIFF");
  }

  std::unique_ptr<TFormTerminal> Form(qir::ChannelFactory factory = {}) {
    if (!factory) factory = qir::sim::SimChannelFactory(*box_, calls_);
    auto form = std::make_unique<TFormTerminal>(factory, player_.get());
    form->Terminal.RecordingDir = dir_->Path().string();
    return form;
  }

  std::unique_ptr<TFormTerminal> Shown(const std::string& entry = "A1B2C3 [COM7]",
                                       qir::ChannelFactory factory = {}) {
    auto form = Form(std::move(factory));
    form->Terminal.DeviceEntry = entry;
    form->show();
    return form;
  }

  // The read timer in virtual time: a tick only while it runs.
  void Ticks(TFormTerminal& form, int n) {
    for (int i = 0; i < n; ++i) {
      if (!form.TimerRead->isActive()) return;
      clock_->Advance(TFormTerminal::kReadInterval);
      form.TimerReadTimer();
    }
  }

  QStringList Messages() const {
    QStringList all;
    for (const auto& s : script_.shown)
      all << QString(s.messageKind == MsgKind::Error   ? "error:"
                     : s.messageKind == MsgKind::Plain ? "plain:"
                                                       : "information:") +
                 s.text;
    return all;
  }

 private slots:
  void initTestCase() {
    qir::InitApplication();
    QVERIFY2(qir::test::UseWindowsFaces(), "no Windows faces in QIR_WINDOWS_FACES (fonts-wine)");
  }

  void init() {
    qir::AdminMode = true;
    clock_ = std::make_unique<qir::test::VirtualClock>();
    useClock_ = std::make_unique<qir::test::ScopedClock>(*clock_);
    dir_ = std::make_unique<qir::test::TempDir>("qir-terminal");
    calls_ = std::make_shared<qir::sim::SimCallLog>();
    UseBox(4);
    player_ = std::make_unique<THearingPlayer>(*clock_, boxForPlayer_);
    script_ = {};
    useScript_ = std::make_unique<qir::TDialogsOverride>(script_);
  }

  void cleanup() {
    useScript_.reset();
    player_.reset();
    box_.reset();
    boxForPlayer_ = nullptr;
    useClock_.reset();
    clock_.reset();
    qir::AdminMode = false;
  }

  void formAsDesigned() {
    auto form = Form();
    QCOMPARE(form->windowTitle(), QString("Terminal"));
    QCOMPARE(form->size() + TFormTerminal::kDesignFrame, QSize(554, 400));
    QCOMPARE(form->minimumSize() + TFormTerminal::kDesignFrame, QSize(550, 400));
    QCOMPARE(form->PanelTop->geometry(), QRect(0, 0, 538, 57));
    QCOMPARE(form->PanelBottom->geometry(), QRect(0, 57, 538, 305));
    struct Control {
      QWidget* widget;
      QString text;
      QRect bounds;
    };
    const Control controls[] = {
        {form->Label1, "BaudRate :", {16, 19, 60, 13}},
        {form->ComboBaudrate, "115200", {80, 16, 81, 21}},
        {form->ButtonOpen, "Open", {168, 16, 75, 25}},
        {form->ButtonClose, "Close", {248, 16, 75, 25}},
        {form->LabelFSK, "FSK", {344, 16, 32, 25}},
        {form->LabelDTMF, "DTMF", {384, 16, 32, 25}},
        {form->ButtonDTMF, "DTMF && FSK", {424, 16, 81, 25}},
        {form->EditText, "", {16, 8, 433, 21}},
        {form->ButtonSendEdit, "Send", {448, 8, 75, 25}},
        {form->ButtonSendWebsite, "Website", {16, 32, 57, 25}},
        {form->ButtonSendModel, "Model?", {80, 32, 57, 25}},
        {form->ButtonSendGetProtocol, "Protocol?", {160, 32, 57, 25}},
        {form->ButtonProtocolAuto, "Auto", {224, 32, 33, 25}},
        {form->ButtonProtocol1, "P1", {256, 32, 33, 25}},
        {form->ButtonProtocol2, "P2", {288, 32, 33, 25}},
        {form->ButtonProtocol3, "P3", {320, 32, 33, 25}},
        {form->ButtonProtocol5, "P5", {352, 32, 33, 25}},
        {form->ButtonClearLog, "Clear", {450, 40, 75, 25}},
        {form->Memo1, "", {16, 72, 507, 217}},
    };
    for (const Control& c : controls) {
      QString text;
      if (auto* b = qobject_cast<QPushButton*>(c.widget)) text = b->text();
      if (auto* l = qobject_cast<QLabel*>(c.widget)) text = l->text();
      if (auto* e = qobject_cast<QLineEdit*>(c.widget)) text = e->text();
      if (auto* x = qobject_cast<QComboBox*>(c.widget)) text = x->currentText();
      if (auto* m = qobject_cast<qir::TLogView*>(c.widget)) text = m->toPlainText();
      QCOMPARE(text, c.text);
      QCOMPARE(c.widget->geometry(), c.bounds);
    }
    QStringList items;
    for (int i = 0; i < form->ComboBaudrate->count(); ++i)
      items << form->ComboBaudrate->itemText(i);
    QCOMPARE(items, (QStringList{"1200", "9600", "57600", "115200"}));
    QVERIFY(form->ComboBaudrate->isEditable());
    // Read-only: what is typed into the log goes nowhere.
    QVERIFY(form->Memo1->isEnabled());
    form->Memo1->setFocus();
    QTest::keyClicks(form->Memo1, "typed");
    QTest::keyClick(form->Memo1, Qt::Key_Return);
    QCOMPARE(form->Memo1->toPlainText(), QString());
    QCOMPARE(form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(form->Memo1->font().bold(), true);
    QCOMPARE(form->ButtonDTMF->text().replace("&&", "&"), QString("DTMF & FSK"));
    QCOMPARE(ShownColour(form->LabelFSK), (TColour{160, 160, 164}));
    QCOMPARE(ShownColour(form->LabelDTMF), (TColour{160, 160, 164}));
    QCOMPARE(form->LabelFSK->alignment(), Qt::AlignCenter);
    QVERIFY(!form->TimerRead->isActive());
    QCOMPARE(form->TimerRead->interval(), 50);
    QCOMPARE(form->TimerRead->timerType(), Qt::PreciseTimer);
  }

  // In administrator mode, so the self-test's button and indicators count.
  void textsShowWhole() {
    auto form = Shown();
    const auto misfits = qir::test::TextMisfits(*form);
    QVERIFY2(misfits.empty(), qPrintable(qir::test::Describe(misfits)));
  }

  // Wider and taller: the edit and the log grow, Send and Clear keep to the
  // right edge, the rest stays where it was.
  void resizing() {
    auto form = Shown();
    form->resize(538 + 100, 362 + 60);
    QTRY_COMPARE(form->PanelBottom->size(), QSize(638, 365));
    QCOMPARE(form->PanelTop->geometry(), QRect(0, 0, 638, 57));
    QCOMPARE(form->EditText->geometry(), QRect(16, 8, 533, 21));
    QCOMPARE(form->ButtonSendEdit->geometry(), QRect(548, 8, 75, 25));
    QCOMPARE(form->ButtonClearLog->geometry(), QRect(550, 40, 75, 25));
    QCOMPARE(form->Memo1->geometry(), QRect(16, 72, 607, 277));
    QCOMPARE(form->ButtonProtocol5->geometry(), QRect(352, 32, 33, 25));
    QCOMPARE(form->ButtonDTMF->geometry(), QRect(424, 16, 81, 25));
    form->resize(100, 100);
    QCOMPARE(form->size() + TFormTerminal::kDesignFrame, QSize(550, 400));
  }

  void shownCentredWithEntryInCaption() {
    auto form = Shown("5&2A1B3C4D&0&1 [COM7]");
    QCOMPARE(form->windowTitle(), QString("Terminal - 5&2A1B3C4D&0&1 [COM7]"));
    QCOMPARE(QString::fromStdString(form->Terminal.DeviceEntry), QString("COM7"));
    const QPoint offset =
        form->frameGeometry().center() - form->screen()->availableGeometry().center();
    QVERIFY(offset.manhattanLength() <= 1);
  }

  // Shown: opened at the speed box's rate with a 10 ms time-out, purged,
  // then "@", whether or not the open succeeded.
  void entryGivesChannelKindAndName_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("serial");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("opens");
    QTest::newRow("serial, COM12") << "A1B2C3 [COM12]" << true << "COM12" << false;
    QTest::newRow("serial, the box's port") << "A1B2C3 [COM7]" << true << "COM7" << true;
    QTest::newRow("usb, blanks kept") << " A1B2C3 " << false << " A1B2C3 " << false;
    QTest::newRow("usb") << "A1B2C3" << false << "A1B2C3" << true;
  }
  void entryGivesChannelKindAndName() {
    QFETCH(QString, entry);
    QFETCH(bool, opens);
    auto form = Shown(entry.toStdString());
    QTEST(form->Terminal.Channel->IsCOMPort(), "serial");
    const auto calls = calls_->Calls();
    QCOMPARE(calls.size(), size_t(3));
    QCOMPARE(calls[0].kind, qir::sim::SimCall::Kind::Open);
    QTEST(QString::fromStdString(calls[0].name), "name");
    QCOMPARE(calls[0].rate, 115200);
    QCOMPARE(calls[0].timeout, 10);
    QCOMPARE(calls[1].kind, qir::sim::SimCall::Kind::Purge);
    QCOMPARE(calls[2].kind, qir::sim::SimCall::Kind::Write);
    QCOMPARE(calls[2].size, 1);
    QCOMPARE(calls[2].result, opens ? 1 : 0);
    if (opens) QCOMPARE(Written(*calls_), QString("@"));
    QCOMPARE(form->TimerRead->isActive(), opens);
    QCOMPARE(BottomEnabled(*form), opens);
    QVERIFY(script_.shown.empty());  // a failed open is not reported
  }

  void openCloseEnabling() {
    auto form = Shown();
    QVERIFY(form->TimerRead->isActive());
    QVERIFY(BottomEnabled(*form));
    QTest::mouseClick(form->ButtonClose, Qt::LeftButton);
    QVERIFY(!form->TimerRead->isActive());
    QVERIFY(BottomDisabled(*form));
    QVERIFY(form->ButtonOpen->isEnabled() && form->ComboBaudrate->isEnabled());
    QTest::mouseClick(form->ButtonOpen, Qt::LeftButton);
    QVERIFY(form->TimerRead->isActive());
    QVERIFY(BottomEnabled(*form));
    // Open again on an open channel: still open.
    QTest::mouseClick(form->ButtonOpen, Qt::LeftButton);
    QVERIFY(BottomEnabled(*form));
  }

  void speedBoxRule_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no number") << "fast"
                               << "115200";
    QTest::newRow("100") << "100"
                         << "300";
    QTest::newRow("1000000") << "1000000"
                             << "921600";
    QTest::newRow("within") << "57600"
                            << "57600";
  }
  void speedBoxRule() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    auto form = Shown();
    form->ComboBaudrate->setCurrentText(typed);
    LeaveSpeedBox(*form);
    QCOMPARE(form->ComboBaudrate->currentText(), shown);
    calls_->Clear();
    form->ButtonOpenClick();
    const auto opens = calls_->Calls(qir::sim::SimCall::Kind::Open);
    QCOMPARE(opens.size(), size_t(1));
    QCOMPARE(QString::number(opens[0].rate), shown);
    QCOMPARE(opens[0].timeout, 10);
  }

  void sending_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("empty edit sends nothing") << "ButtonSendEdit"
                                              << "" << QByteArray();
    QTest::newRow("typed text unchanged")
        << "ButtonSendEdit"
        << " hello #X?@ \u00e9\u20ac" << QByteArray(" hello #X?@ \xe9\x80");
    QTest::newRow("Website") << "ButtonSendWebsite"
                             << "" << QByteArray("@");
    QTest::newRow("Model?") << "ButtonSendModel"
                            << "" << QByteArray("#L?@");
    QTest::newRow("Protocol?") << "ButtonSendGetProtocol"
                               << "" << QByteArray("#P?@");
    QTest::newRow("Auto") << "ButtonProtocolAuto"
                          << "" << QByteArray("#PA@");
    QTest::newRow("P1") << "ButtonProtocol1"
                        << "" << QByteArray("#P1@");
    QTest::newRow("P2") << "ButtonProtocol2"
                        << "" << QByteArray("#P2@");
    QTest::newRow("P3") << "ButtonProtocol3"
                        << "" << QByteArray("#P3@");
    QTest::newRow("P5") << "ButtonProtocol5"
                        << "" << QByteArray("#P5@");
  }
  void sending() {
    QFETCH(QString, button);
    QFETCH(QString, typed);
    QFETCH(QByteArray, sent);
    qir::AdminMode = false;
    auto channel = std::make_shared<TChunkChannel>();
    auto form = Shown("A1B2C3", ChunkFactory(channel));
    QCOMPARE(QByteArray::fromStdString(channel->written), QByteArray("@"));
    channel->written.clear();
    form->EditText->insert(typed);  // keyClicks takes ASCII only
    QCOMPARE(form->EditText->text(), typed);
    form->findChild<QPushButton*>(button)->click();
    QCOMPARE(QByteArray::fromStdString(channel->written), sent);
    QCOMPARE(form->Memo1->toPlainText(), QString());  // nothing echoed
  }

  void selfTestPasses_data() {
    QTest::addColumn<int>("lines");
    QTest::newRow("2 lines") << 2;
    QTest::newRow("4 lines") << 4;
    QTest::newRow("8 lines") << 8;
  }
  void selfTestPasses() {
    QFETCH(int, lines);
    UseBox(lines);
    WriteRecordings();
    auto form = Shown();
    QCOMPARE(form->Terminal.TestStep, 0);
    Ticks(*form, 4);
    QCOMPARE(form->Terminal.LineCount, lines);
    QVERIFY(player_->asked.empty());
    Ticks(*form, 1);
    QCOMPARE(player_->played.size(), size_t(1));
    Ticks(*form, 200);
    QCOMPARE(form->Terminal.TestStep, 100);
    QCOMPARE(Messages(), QStringList());
    QCOMPARE(ShownColour(form->LabelFSK), qir::kIndicatorPass);
    QCOMPARE(ShownColour(form->LabelDTMF), qir::kIndicatorPass);
    QCOMPARE(player_->played, (std::vector<std::string>{
                                  qir::RecordingPath(dir_->Path().string(), qir::kFskRecording),
                                  qir::RecordingPath(dir_->Path().string(), qir::kDtmfRecording)}));
    QCOMPARE(Written(*calls_), QString("@#L?@"));
    // Each verdict empties the log.
    QCOMPARE(form->Memo1->toPlainText(), QString());
  }

  void selfTestFailsWhenALineMisses_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("deafToFsk");
    QTest::addColumn<int>("deafToDtmf");
    QTest::addColumn<bool>("fskPass");
    QTest::addColumn<bool>("dtmfPass");
    QTest::newRow("line 3 of 4 deaf to FSK") << 4 << 3 << 0 << false << true;
    QTest::newRow("line 2 of 2 deaf to DTMF") << 2 << 0 << 2 << true << false;
    QTest::newRow("line 8 of 8 deaf to both") << 8 << 8 << 8 << false << false;
    QTest::newRow("line 5 of 4 does not count") << 4 << 5 << 5 << true << true;
  }
  void selfTestFailsWhenALineMisses() {
    QFETCH(int, lines);
    QFETCH(int, deafToFsk);
    QFETCH(int, deafToDtmf);
    QFETCH(bool, fskPass);
    QFETCH(bool, dtmfPass);
    UseBox(lines);
    WriteRecordings();
    player_->deafToFsk = {deafToFsk};
    player_->deafToDtmf = {deafToDtmf};
    auto form = Shown();
    Ticks(*form, 100);
    QCOMPARE(ShownColour(form->LabelFSK), fskPass ? qir::kIndicatorPass : qir::kIndicatorFail);
    QCOMPARE(ShownColour(form->LabelDTMF), dtmfPass ? qir::kIndicatorPass : qir::kIndicatorFail);
    QCOMPARE(Messages(), QStringList());
  }

  void modelNotDetermined() {
    UseBox(0);  // answers "#L?@ QIR-0LINE"
    WriteRecordings();
    auto form = Shown();
    Ticks(*form, 3);
    QVERIFY(form->Terminal.Log().find("#L?@") != std::string::npos);
    Ticks(*form, 1);
    QCOMPARE(Messages(), QStringList{"error:Cannot determine device model"});
    QCOMPARE(form->Terminal.TestStep, 100);
    QCOMPARE(form->Terminal.LineCount, 0);
    QCOMPARE(form->Terminal.Log(), std::string());
    Ticks(*form, 100);
    QVERIFY(player_->asked.empty());
    QCOMPARE(ShownColour(form->LabelFSK), qir::kIndicatorInitial);
    QCOMPARE(ShownColour(form->LabelDTMF), qir::kIndicatorInitial);
    QVERIFY(form->TimerRead->isActive());
  }

  // The sequence goes on behind the box (TerminalWindowBoxesTest shows it on
  // the real timer); its FSK verdict comes from whatever the box reported.
  void fskRecordingMissing() {
    WriteRecordings(false, true);
    auto form = Shown();
    Ticks(*form, 5);
    QCOMPARE(Messages(), QStringList{"plain:Failed!"});
    QCOMPARE(form->Terminal.TestStep, 5);
    Ticks(*form, 100);
    QCOMPARE(form->Terminal.TestStep, 100);
    QCOMPARE(ShownColour(form->LabelFSK), qir::kIndicatorFail);
    QCOMPARE(ShownColour(form->LabelDTMF), qir::kIndicatorPass);
    QCOMPARE(Messages(), QStringList{"plain:Failed!"});
  }

  void dtmfRecordingMissingIsNotReported() {
    WriteRecordings(true, false);
    auto form = Shown();
    Ticks(*form, 100);
    QCOMPARE(Messages(), QStringList());
    QCOMPARE(player_->asked.size(), size_t(2));
    QCOMPARE(ShownColour(form->LabelFSK), qir::kIndicatorPass);
    QCOMPARE(ShownColour(form->LabelDTMF), qir::kIndicatorFail);
  }

  void outsideAdministratorMode() {
    qir::AdminMode = false;
    WriteRecordings();
    auto form = Shown();
    QVERIFY(form->ButtonDTMF->isHidden());
    QVERIFY(form->LabelFSK->isHidden());
    QVERIFY(form->LabelDTMF->isHidden());
    QCOMPARE(form->Terminal.TestStep, 1000);
    Ticks(*form, 200);
    QCOMPARE(form->Terminal.TestStep, 1000);
    QCOMPARE(Written(*calls_), QString("@"));
    QVERIFY(player_->asked.empty());
  }

  void testButtonWhileClosedStartsAfterTheNextOpen() {
    WriteRecordings();
    auto form = Shown();
    Ticks(*form, 100);
    QCOMPARE(ShownColour(form->LabelFSK), qir::kIndicatorPass);
    form->ButtonCloseClick();
    QTest::mouseClick(form->ButtonDTMF, Qt::LeftButton);
    QCOMPARE(ShownColour(form->LabelFSK), qir::kIndicatorStarted);
    QCOMPARE(ShownColour(form->LabelDTMF), qir::kIndicatorStarted);
    QCOMPARE(form->Terminal.TestStep, 0);
    Ticks(*form, 50);  // the timer is stopped: nothing happens
    QCOMPARE(form->Terminal.TestStep, 0);
    QCOMPARE(Written(*calls_), QString("@#L?@"));
    form->ButtonOpenClick();
    Ticks(*form, 1);
    QCOMPARE(Written(*calls_), QString("@#L?@#L?@"));
    Ticks(*form, 100);
    QCOMPARE(ShownColour(form->LabelFSK), qir::kIndicatorPass);
    QCOMPARE(ShownColour(form->LabelDTMF), qir::kIndicatorPass);
  }

  // Closing pauses the sequence; opening resumes it at the same step.
  void closingPausesTheSequence() {
    WriteRecordings();
    auto form = Shown();
    Ticks(*form, 10);
    form->ButtonCloseClick();
    Ticks(*form, 10);
    QCOMPARE(form->Terminal.TestStep, 10);
    form->ButtonOpenClick();
    Ticks(*form, 1);
    QCOMPARE(form->Terminal.TestStep, 11);
  }

  void logShowsWhatTheBoxSent_data() {
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a line break that starts a read is kept")
        << QStringList{"L1C1234567890@", "\r\nL2C1234567890@\r\n"}
        << "L1C1234567890@\nL2C1234567890@\n";
    QTest::newRow("runs of breaks become one") << QStringList{"A\r\n\r\nB"} << "A\nB";
    QTest::newRow("a break at the very start goes") << QStringList{"\r\n", "\r\nA"} << "A";
    QTest::newRow("bytes above 127 as Windows-1252")
        << QStringList{QString::fromLatin1("\x80\xe9\x93x\x94")} << "\u20ac\u00e9\u201cx\u201d";
  }
  void logShowsWhatTheBoxSent() {
    QFETCH(QStringList, chunks);
    qir::AdminMode = false;
    auto channel = std::make_shared<TChunkChannel>();
    for (const QString& c : chunks) channel->chunks.push_back(c.toLatin1().toStdString());
    auto form = Shown("A1B2C3", ChunkFactory(channel));
    Ticks(*form, 1);
    QTEST(form->Memo1->toPlainText(), "shown");
    // The log's end is in view.
    QCOMPARE(form->Memo1->verticalScrollBar()->value(),
             form->Memo1->verticalScrollBar()->maximum());
    QTest::mouseClick(form->ButtonClearLog, Qt::LeftButton);
    QCOMPARE(form->Memo1->toPlainText(), QString());
    QCOMPARE(form->Terminal.Log(), std::string());
  }

  // The log as drawn, read from the view's pixels, after each read: text
  // that comes after the view drew an empty or shorter last row shows too.
  void logDrawsWhatTheBoxSent() {
    qir::AdminMode = false;
    auto channel = std::make_shared<TChunkChannel>();
    auto form = Shown("A1B2C3", ChunkFactory(channel));
    QCOMPARE(qir::test::DrawnRowsDiffer(*form->Memo1), QString());
    const std::vector<std::string> reads = {"QIRCallerID Version:QIR-4L 1.20\r\n",
                                            "QIR-4L\r\nL1C1234", "567890@", "\r\n", "@ Wx\r\n"};
    for (const std::string& read : reads) {
      channel->chunks.push_back(read);
      Ticks(*form, 1);
      QCOMPARE(qir::test::DrawnRowsDiffer(*form->Memo1), QString());
    }
    QCOMPARE(form->Memo1->toPlainText(),
             QString("QIRCallerID Version:QIR-4L 1.20\nQIR-4L\nL1C1234567890@\n@ Wx\n"));
  }

  void anyBytesAreShown_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("zeros") << QByteArray(4096, '\0');
    QByteArray all;
    for (int b = 0; b < 256; ++b) all.append(char(b));
    QTest::newRow("every byte") << all.repeated(16);
    QTest::newRow("a megabyte without a line break") << QByteArray(1 << 20, 'x');
  }
  void anyBytesAreShown() {
    QFETCH(QByteArray, bytes);
    qir::AdminMode = false;
    auto channel = std::make_shared<TChunkChannel>();
    for (qsizetype at = 0; at < bytes.size(); at += 512)
      channel->chunks.push_back(bytes.mid(at, 512).toStdString());
    auto form = Shown("A1B2C3", ChunkFactory(channel));
    while (!channel->chunks.empty()) Ticks(*form, 1);
    const std::string expected = qir::LineBreakText(qir::TLogEnd::Empty, bytes.toStdString());
    QCOMPARE(form->Terminal.Log(), expected);
    // Every byte but CR shows as one character; long lines are cut for the
    // display only.
    QString bare = QString::fromStdU16String(qir::DecodeWindows1252(expected));
    bare.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    QString shown = form->Memo1->toPlainText();
    shown.remove(QLatin1Char('\n'));
    QCOMPARE(shown.size(), bare.size());
    QVERIFY(shown == bare);
    for (int row = 0; row < form->Memo1->RowCount(); ++row)
      QVERIFY(form->Memo1->RowText(row).size() <= qsizetype(qir::TTerminalLog::kRowLimit));
  }

  // Only the rows in view are laid out; scrolled back, the oldest show.
  void scrollingBackShowsTheOldestLines() {
    qir::AdminMode = false;
    auto channel = std::make_shared<TChunkChannel>();
    for (int i = 0; i < 2000; ++i) channel->chunks.push_back("line " + std::to_string(i) + "\r\n");
    auto form = Shown("A1B2C3", ChunkFactory(channel));
    while (!channel->chunks.empty()) Ticks(*form, 1);
    qir::TLogView* log = form->Memo1;
    QCOMPARE(log->RowCount(), 2001);
    QVERIFY(log->LaidOutRows() < 100);
    // The view scrolls by whole rows, so below the last one there is room of
    // less than a row, its height depending on the face.
    const auto lastRowInView = [log] {
      for (int y = log->viewport()->height() - 1; y >= 0; --y)
        if (const int row = log->RowAt(QPoint(4, y)); row >= 0) return row;
      return -1;
    };
    QCOMPARE(lastRowInView(), 2000);  // the empty row after the last break
    log->verticalScrollBar()->setValue(0);
    QCOMPARE(log->RowAt(QPoint(4, 4)), 0);
    QCOMPARE(log->RowText(0), QString("line 0"));
    log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
    QCOMPARE(log->RowText(log->RowAt(QPoint(4, 4))).left(5), QString("line "));
    QCOMPARE(lastRowInView(), 2000);
    QVERIFY(log->LaidOutRows() < 100);
  }

  void unpluggedBoxLeavesTheWindowUsable() {
    qir::AdminMode = false;
    auto channel = std::make_shared<TChunkChannel>();
    auto form = Shown("A1B2C3", ChunkFactory(channel));
    channel->chunks.push_back("before\r\n");
    Ticks(*form, 1);
    channel->plugged = false;
    channel->chunks.push_back("lost");
    Ticks(*form, 5);
    form->ButtonSendWebsiteClick();
    QTest::mouseClick(form->ButtonClose, Qt::LeftButton);
    QVERIFY(BottomDisabled(*form));
    QTest::mouseClick(form->ButtonOpen, Qt::LeftButton);  // not back yet
    QVERIFY(BottomDisabled(*form));
    channel->plugged = true;
    channel->chunks = {"after\r\n"};
    QTest::mouseClick(form->ButtonOpen, Qt::LeftButton);
    QVERIFY(BottomEnabled(*form));
    Ticks(*form, 1);
    QCOMPARE(form->Memo1->toPlainText(), QString("before\nafter\n"));
    QVERIFY(script_.shown.empty());
  }

  void shownModallyAndDestroyedAfter() {
    qir::AdminMode = false;
    QPointer<TFormTerminal> seen;
    bool modal = false;
    QTimer::singleShot(0, [&] {
      seen = qobject_cast<TFormTerminal*>(QApplication::activeModalWidget());
      if (!seen) return;
      modal = seen->isModal();
      seen->close();
    });
    qir::ShowTerminalWindow("A1B2C3 [COM7]", qir::sim::SimChannelFactory(*box_, calls_),
                            player_.get());
    QVERIFY(modal);
    QVERIFY(seen.isNull());  // destroyed when the modal loop ended
    // Closing the window closed the channel.
    const auto all = calls_->Calls();
    QVERIFY(!all.empty());
    QCOMPARE(all.back().kind, qir::sim::SimCall::Kind::Close);
  }

  void mainWindowTerminalButton() {
    qir::AdminMode = false;
    qir::TFormMain main([](qir::TStrings* list) { *list = {"A1B2C3 [COM7]"}; },
                        qir::sim::SimChannelFactory(*box_, calls_));
    main.RefreshList();
    QString caption;
    QTimer::singleShot(0, [&] {
      if (QWidget* w = QApplication::activeModalWidget()) {
        caption = w->windowTitle();
        w->close();
      }
    });
    QTest::mouseClick(main.ButtonTerminal, Qt::LeftButton);
    QCOMPARE(caption, QString("Terminal - A1B2C3 [COM7]"));
    QCOMPARE(QString::fromStdString(calls_->Calls(qir::sim::SimCall::Kind::Open).at(0).name),
             QString("COM7"));
  }
};

QTEST_MAIN(TestFormTerminal)
#include "TerminalWindowTest.moc"
