// The production record of the main window's burns, against the simulated chip: the record
// is chosen through the window's file chooser, checked before every burn and written after it.
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSysInfo>
#include <QTimer>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include <sqlite3.h>

#include "app/QtPrompter.h"
#include "connect/ChipFixture.h"
#include "line/RecordScratch.h"
#include "platform/Sha256.h"

namespace nvds::test {
namespace {

// Answers the record dialog with `answer` and keeps the record it was opened with.
struct RecordChooser : ScriptedChooser {
    std::optional<QString> RecordTarget(QWidget*, const QString& current) override {
        shownWith = current;
        return answer;
    }
    std::optional<QString> answer;
    QString shownWith;
};

// What the stand-in record holds and was told; owned by the test, shared with the record the
// window opens (and re-opens).
struct FakeRecordState {
    std::map<uint64_t, line::AddressInfo> known;
    std::vector<std::pair<uint64_t, line::BurnContext>> reserved;
    std::vector<std::pair<int64_t, line::BurnEnd>> ended;
    int opened = 0;
    std::string failEnd;  // EndBurn fails with this text when set
    // Lookup blocks while `hold` is set, until the test clears it.
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    bool blocked = false;
};

class FakeRecord : public line::ProductionRecord {
public:
    explicit FakeRecord(FakeRecordState& state) : m_state(state) {}
    bool ReserveNext(const line::BurnContext&, uint64_t&, int64_t&) override { return false; }
    bool Lookup(uint64_t address, line::AddressInfo& info) override {
        std::unique_lock<std::mutex> lock(m_state.mutex);
        m_state.blocked = m_state.hold;
        // Bounded, so that a window that waits for the record on its own thread fails the test
        // instead of hanging it.
        m_state.changed.wait_for(lock, std::chrono::seconds(60), [&] { return !m_state.hold; });
        m_state.blocked = false;
        auto found = m_state.known.find(address);
        info = found == m_state.known.end() ? line::AddressInfo{} : found->second;
        return true;
    }
    bool ReserveAddress(uint64_t address, const line::BurnContext& context,
                        int64_t& attempt) override {
        m_state.reserved.emplace_back(address, context);
        attempt = static_cast<int64_t>(m_state.reserved.size());
        return true;
    }
    bool EndBurn(int64_t attempt, const line::BurnEnd& end) override {
        if (!m_state.failEnd.empty()) {
            m_error = m_state.failEnd;
            return false;
        }
        m_state.ended.emplace_back(attempt, end);
        return true;
    }
    const std::string& LastError() const override { return m_error; }

private:
    FakeRecordState& m_state;
    std::string m_error;
};

class RecordWindowTest : public ChipFixture {
protected:
    void SetUp() override {
        ChipFixture::SetUp();
        OpenWindow();
    }
    void OpenWindow() {
        m_window = std::make_unique<CConfigNVDS>(m_prompter, m_records, AppData("sys_db.xml"),
                                                 AppData("user_db.xml"), m_links);
        ASSERT_TRUE(m_window->OnInitDialog());
        m_window->show();
    }
    void ChooseRecord(std::optional<QString> answer) {
        m_records.answer = std::move(answer);
        m_window->Action(ID_PRODUCTION_RECORD)->trigger();
    }
    std::vector<line::HistoryRow> History(const std::string& path) {
        std::string error;
        std::vector<line::HistoryRow> rows;
        auto record = line::OpenProductionRecordToRead(path, error);
        EXPECT_TRUE(record && record->History({}, rows)) << error;
        return rows;
    }
    /// Puts the stand-in record behind the window, chosen as "fake.db".
    void UseFakeRecord() {
        m_window->m_openRecord = [this](const std::string&, std::string&) {
            ++m_fake.opened;
            return std::make_unique<FakeRecord>(m_fake);
        };
        ChooseRecord(QString::fromStdString((m_dir / "fake.db").string()));
    }

    RecordChooser m_records;
    FakeRecordState m_fake;
};

// Against a real record file. Custom mode burns the same address again: the first burn is
// a verified history row; the second asks first, No burns nothing, Yes burns and adds a row of
// its own, the first kept as it was. An address a killed run left abandoned is asked about too,
// and a chip that does not keep page 0 leaves a failed row with the page and offset.
TEST_F(RecordWindowTest, EveryBurnIsAHistoryRowOfItsOwn) {
    StartUpConnect();
    const std::string path = (m_dir / "line.db").string();
    ChooseRecord(QString::fromStdString(path));
    const uint64_t address = Addr(Value(1).toStdString());
    const std::string place =
        " at " + QSysInfo::machineHostName().toStdString() + ", " + CHIP_ENTRY + " on ";

    m_window->OnBurn();
    EXPECT_EQ(m_prompter.Texts(), Texts{});
    std::vector<line::HistoryRow> first = History(path);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].address, address);
    EXPECT_EQ(first[0].outcome, line::RECORD_VERIFIED);
    EXPECT_EQ(first[0].imageSha256, Sha256Hex(NvdsArea().data(), NVDS_IMAGE_SIZE));

    SetValue(3, "0x20");
    const std::vector<uint8_t> before = NvdsArea();
    const std::vector<uint8_t> imageBefore = Image();
    m_prompter.answers = {false};
    m_window->OnBurn();
    ASSERT_EQ(m_prompter.shown.size(), 1u);
    const std::string asked = m_prompter.shown[0].text;
    EXPECT_EQ(asked.rfind(line::AddressText(address) + " was verified on a chip" + place, 0), 0u)
        << asked;
    EXPECT_EQ(asked.substr(asked.size() - 14), ". Burn anyway?");
    EXPECT_TRUE(m_prompter.shown[0].defaultNo);
    EXPECT_EQ(NvdsArea(), before);
    EXPECT_EQ(Image(), imageBefore);
    EXPECT_EQ(History(path).size(), 1u);

    m_prompter.Clear();
    m_prompter.answers = {true};
    m_window->OnBurn();
    EXPECT_EQ(m_prompter.shown.size(), 1u);
    EXPECT_NE(NvdsArea(), before);
    EXPECT_EQ(NvdsArea(), Image());
    std::vector<line::HistoryRow> rows = History(path);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].imageSha256, first[0].imageSha256);
    EXPECT_EQ(rows[0].endedAtMs, first[0].endedAtMs);
    EXPECT_EQ(rows[1].address, address);
    EXPECT_EQ(rows[1].outcome, line::RECORD_VERIFIED);
    EXPECT_NE(rows[1].attempt, rows[0].attempt);
    EXPECT_EQ(rows[1].imageSha256, Sha256Hex(NvdsArea().data(), NVDS_IMAGE_SIZE));
    EXPECT_EQ(Value(1).toStdString(), line::AddressText(address));
    EXPECT_EQ(m_window->RecordPaneText().toStdString(),
              "Record: line.db - " + line::AddressText(address) + " verified");

    // A reservation whose process died: abandoned when the record is next opened.
    {
        std::string error;
        line::AddressPool pool;
        pool.first = address + 0x10;
        auto dying = line::OpenProductionRecord(path, pool, error);
        ASSERT_TRUE(dying) << error;
        uint64_t reserved = 0;
        int64_t attempt = 0;
        ASSERT_TRUE(dying->ReserveNext({{"bench", "/dev/ttyUSB3"}, "", "", ""}, reserved, attempt))
            << dying->LastError();
        ASSERT_EQ(reserved, address + 0x10);
    }
    const std::string abandoned = line::AddressText(address + 0x10);
    SetValue(1, abandoned.c_str());
    ChooseRecord(QString::fromStdString(path));  // chosen again: opened afresh
    m_prompter.Clear();
    m_window->OnBurn();
    ASSERT_EQ(m_prompter.shown.size(), 1u);
    EXPECT_EQ(m_prompter.shown[0].text.rfind(
                  abandoned + " was abandoned during a burn at bench, /dev/ttyUSB3 on ", 0),
              0u)
        << m_prompter.shown[0].text;
    EXPECT_EQ(History(path).size(), 3u);  // the abandonment only

    // A weak page 0: the read-back differs, the row says failed with where.
    SimOptions weak;
    weak.weakPage = 0;
    StartChip(weak);
    m_window->OnConnectTarget();
    ASSERT_TRUE(m_window->m_bConnected);
    m_window->Action(ID_BDADDR_INCREASE)->trigger();
    SetValue(1, "C0 11 22 00 00 01");
    m_prompter.Clear();
    m_window->OnBurn();
    EXPECT_EQ(m_prompter.Texts(),
              Texts{"Verify failed: page 0, offset 0x0080\nThe chip does not hold the image; "
                    "C0 11 22 00 00 01 is recorded as failed."});
    rows = History(path);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().address, Addr("C0 11 22 00 00 01"));
    EXPECT_EQ(rows.back().outcome, line::RECORD_FAILED);
    EXPECT_FALSE(rows.back().reusable);
    EXPECT_EQ(rows.back().reason, "Verify failed: page 0, offset 0x0080");
    // A failed burn does not step the address on.
    EXPECT_EQ(Value(1), "C0 11 22 00 00 01");
    EXPECT_EQ(m_window->RecordPaneText(), "Record: line.db - C0 11 22 00 00 01 failed");
}

// A record that cannot be opened stops the burn before anything is sent, with its reason.
TEST_F(RecordWindowTest, RecordThatCannotBeOpenedBurnsNothing) {
    StartUpConnect();
    const std::string notRecord = (m_dir / "notes.txt").string();
    std::ofstream(notRecord) << "not a database, but long enough to be read as a file header\n";
    const std::string missing = (m_dir / "missing" / "line.db").string();
    // A record that opens but whose look-up fails.
    const std::string broken = (m_dir / "broken.db").string();
    std::string error;
    ASSERT_TRUE(line::OpenProductionRecord(broken, {}, error)) << error;
    Sql(broken, "DROP TABLE record_address");
    const struct {
        std::string target;
        std::string message;
    } cases[] = {
        {missing, "cannot open production record " + missing +
                      ": unable to open database file\nThe chip was not burned."},
        {notRecord, notRecord +
                        " is not a production record (not an SQLite database)\nThe chip was "
                        "not burned."},
        {broken, "production record " + broken +
                     ": no such table: record_address\nThe chip was not burned."},
    };
    SetValue(3, "0x20");
    const std::vector<uint8_t> before = NvdsArea();
    for (const auto& c : cases) {
        ChooseRecord(QString::fromStdString(c.target));
        m_prompter.Clear();
        m_window->OnBurn();
        EXPECT_EQ(m_prompter.Texts(), Texts{c.message});
        EXPECT_EQ(NvdsArea(), before) << c.target;
    }
    EXPECT_FALSE(fs::exists(m_dir / "missing"));
}

// The record is kept under its own key after the six, and only while one is set.
TEST_F(RecordWindowTest, RecordIsKeptInTheSettingsWhileSet) {
    const QString url = "postgresql://line@db.example/records?sslmode=require";
    ChooseRecord(url);
    m_window->OnQuit();
    EXPECT_EQ(SettingsText(),
              "[Setting]\nOSC=\nINTERFACE=\nBAUDRATE=\nREMEBER_CONNECT=False\n"
              "AUTO_CONNECT=False\nBDADDR_TYPE=0\nPRODUCTION_RECORD=" +
                  url.toStdString() + "\n");

    OpenWindow();
    ChooseRecord(std::nullopt);  // cancelled: the record stays
    EXPECT_EQ(m_records.shownWith, url);
    ChooseRecord(QString());  // off
    EXPECT_EQ(m_records.shownWith, url);
    m_window->OnQuit();
    EXPECT_EQ(SettingsText(),
              "[Setting]\nOSC=\nINTERFACE=\nBAUDRATE=\nREMEBER_CONNECT=False\n"
              "AUTO_CONNECT=False\nBDADDR_TYPE=0\n");
    OpenWindow();
    ChooseRecord(std::nullopt);
    EXPECT_EQ(m_records.shownWith, "");
}

// The dialog itself: the field starts with the record set, Browse fills it from the save
// dialog, a text typed by hand is taken as typed, Off empties it and Cancel changes nothing.
TEST(RecordDialog, BrowseTypeOffAndCancel) {
    ScriptedChooser chooser;
    chooser.next = "/srv/line/bench.db";
    const struct {
        const char* button;  // pressed after Browse
        const char* typed;   // replaces the field before the button, when not null
        std::optional<QString> expected;
    } cases[] = {
        {"OK", nullptr, QString("/srv/line/bench.db")},
        {"OK", " postgresql://line@db/records ", QString("postgresql://line@db/records")},
        {"Off", nullptr, QString()},
        {"Cancel", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        QString startedWith;
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            auto* field = dialog->findChild<QLineEdit*>("recordTarget");
            startedWith = field->text();
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                if (button->text().remove('&') == "Browse...") {
                    button->click();
                }
            }
            if (c.typed != nullptr) {
                field->setText(c.typed);
            }
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                if (button->text().remove('&') == c.button) {
                    button->click();
                }
            }
            if (QApplication::activeModalWidget() == dialog) {
                dialog->close();  // the button was not found: end the case
            }
        });
        EXPECT_EQ(chooser.RecordTarget(nullptr, "old.db"), c.expected) << c.button;
        EXPECT_EQ(startedWith, "old.db");
    }
}

// Every state in which the address may be on a chip is named in the question, asked with No as
// the default answer; No burns and reserves nothing. Addresses that cannot be on a chip burn
// without a question, each burn reserved first and ended with what the read-back showed.
TEST_F(RecordWindowTest, AddressThatMayBeOnAChipIsBurnedOnlyAfterAYes) {
    setenv("TZ", "UTC", 1);
    tzset();
    StartUpConnect();
    UseFakeRecord();
    m_window->Action(ID_BDADDR_INCREASE)->trigger();
    SetValue(1, "C0 11 22 33 44 55");
    SetValue(3, "0x20");
    const uint64_t address = Addr("C0 11 22 33 44 55");
    const line::Station desk{"desk", "UART(ttyUSB1)"};
    const int64_t at = 1700000000000;  // 2023-11-14 22:13:20 UTC
    const std::string where = " at desk, UART(ttyUSB1) on 2023-11-14 22:13:20";
    const struct {
        line::RecordState state;
        bool reusable;
        bool live;
        std::string question;
    } asked[] = {
        {line::RECORD_VERIFIED, false, false,
         "C0 11 22 33 44 55 was verified on a chip" + where + ". Burn anyway?"},
        {line::RECORD_RESERVED, false, true,
         "C0 11 22 33 44 55 is being burned" + where +
             " (reserved by a station that still runs). Burn anyway?"},
        {line::RECORD_ABANDONED, false, false,
         "C0 11 22 33 44 55 was abandoned during a burn" + where +
             ": it may be on a chip. Burn anyway?"},
        {line::RECORD_FAILED, false, false,
         "C0 11 22 33 44 55 failed a burn" + where +
             " after page 0 was written: it may be on a chip. Burn anyway?"},
    };
    const std::vector<uint8_t> before = NvdsArea();
    for (const auto& c : asked) {
        m_fake.known[address] = {true, c.state, c.reusable, c.live, desk, at};
        m_prompter.Clear();
        m_prompter.answers = {false};
        m_window->OnBurn();
        ASSERT_EQ(m_prompter.shown.size(), 1u);
        EXPECT_EQ(m_prompter.shown[0].text, c.question);
        EXPECT_TRUE(m_prompter.shown[0].defaultNo);
        EXPECT_EQ(NvdsArea(), before);
        EXPECT_TRUE(m_fake.reserved.empty());
        EXPECT_EQ(Value(1), "C0 11 22 33 44 55");
    }
    EXPECT_EQ(m_fake.opened, 1);  // kept open for the session

    // A reusable failure and a reservation whose owner died cannot be on a chip; nor can an
    // address the record never saw.
    m_prompter.Clear();
    m_fake.known[address] = {true, line::RECORD_FAILED, true, false, desk, at};
    m_fake.known[address + 1] = {true, line::RECORD_RESERVED, false, false, desk, at};
    for (uint64_t next = address; next <= address + 2; ++next) {
        m_window->OnBurn();
        EXPECT_EQ(m_prompter.Texts(), Texts{});
        ASSERT_EQ(m_fake.reserved.size(), next - address + 1);
        EXPECT_EQ(m_fake.reserved.back().first, next);
        ASSERT_EQ(m_fake.ended.size(), next - address + 1);
        EXPECT_EQ(m_fake.ended.back().first, static_cast<int64_t>(m_fake.reserved.size()));
        EXPECT_EQ(m_fake.ended.back().second.outcome, line::RECORD_VERIFIED);
        EXPECT_EQ(m_fake.ended.back().second.reason, "");
        EXPECT_EQ(m_fake.ended.back().second.imageSha256,
                  Sha256Hex(NvdsArea().data(), NVDS_IMAGE_SIZE));
        EXPECT_EQ(NvdsArea(), Image());
        EXPECT_EQ(Value(1).toStdString(), line::AddressText(next + 1));
    }
    const line::BurnContext& context = m_fake.reserved[0].second;
    EXPECT_EQ(context.station.host, QSysInfo::machineHostName().toStdString());
    EXPECT_EQ(context.station.port, CHIP_ENTRY);
    EXPECT_EQ(m_window->RecordPaneText(), "Record: fake.db - C0 11 22 33 44 57 verified");

    // Yes burns a verified address again as an attempt of its own.
    m_fake.known[address + 3] = {true, line::RECORD_VERIFIED, false, false, desk, at};
    m_prompter.answers = {true};
    m_window->OnBurn();
    EXPECT_EQ(m_prompter.Texts(),
              Texts{"C0 11 22 33 44 58 was verified on a chip" + where + ". Burn anyway?"});
    ASSERT_EQ(m_fake.ended.size(), 4u);
    EXPECT_EQ(m_fake.reserved.back().first, address + 3);
    EXPECT_EQ(m_fake.ended.back().second.outcome, line::RECORD_VERIFIED);
    EXPECT_EQ(Value(1), "C0 11 22 33 44 59");
}

// While a record call hangs, the window's thread goes on serving its timers and shows the
// record busy; the burn goes on once the record answers.
TEST_F(RecordWindowTest, WindowKeepsAnsweringWhileTheRecordHangs) {
    StartUpConnect();
    UseFakeRecord();
    SetValue(3, "0x20");
    m_fake.hold = true;
    int ticksWhileBlocked = 0;
    QString paneWhileBlocked;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        std::lock_guard<std::mutex> lock(m_fake.mutex);
        if (m_fake.blocked && ++ticksWhileBlocked == 20) {
            paneWhileBlocked = m_window->RecordPaneText();
            m_fake.hold = false;
            m_fake.changed.notify_all();
        }
    });
    ticker.start(5);
    m_window->OnBurn();
    ticker.stop();
    EXPECT_EQ(ticksWhileBlocked, 20);
    EXPECT_EQ(paneWhileBlocked, "Record: fake.db - busy...");
    ASSERT_EQ(m_fake.ended.size(), 1u);
    EXPECT_EQ(m_fake.ended[0].second.outcome, line::RECORD_VERIFIED);
    EXPECT_EQ(NvdsArea(), Image());
}

// The same with a real record file that another program holds locked for writing: the window
// shows the record busy and keeps serving its timers until the lock goes, then burns.
TEST_F(RecordWindowTest, WindowKeepsAnsweringWhileTheRecordFileIsLocked) {
    StartUpConnect();
    const std::string path = (m_dir / "line.db").string();
    {
        std::string error;
        ASSERT_TRUE(line::OpenProductionRecord(path, {}, error)) << error;
    }
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    ChooseRecord(QString::fromStdString(path));
    SetValue(3, "0x20");
    int ticks = 0;
    QString paneWhileLocked;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (holder != nullptr && ++ticks == 20) {
            paneWhileLocked = m_window->RecordPaneText();
            sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(holder);
            holder = nullptr;
        }
    });
    ticker.start(5);
    m_window->OnBurn();
    ticker.stop();
    if (holder != nullptr) {
        sqlite3_close(holder);
    }
    EXPECT_EQ(ticks, 20);
    EXPECT_TRUE(paneWhileLocked == "Record: line.db - opening..." ||
                paneWhileLocked == "Record: line.db - busy...")
        << paneWhileLocked.toStdString();
    EXPECT_EQ(m_prompter.Texts(), Texts{});
    const std::vector<line::HistoryRow> rows = History(path);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, line::RECORD_VERIFIED);
}

// A burn whose end cannot be written to the record has still happened: the message says so,
// and the address steps on as after any burn, since this chip now carries it.
TEST_F(RecordWindowTest, BurnWhoseEndCannotBeRecordedIsReportedAndTheAddressStepsOn) {
    StartUpConnect();
    UseFakeRecord();
    m_fake.failEnd = "production record fake.db: disk says no";
    m_window->Action(ID_BDADDR_INCREASE)->trigger();
    SetValue(1, "C0 11 22 33 44 FF");
    SetValue(3, "0x20");
    m_window->OnBurn();
    EXPECT_EQ(m_prompter.Texts(),
              Texts{"The burn of C0 11 22 33 44 FF ended verified, but it could not be "
                    "recorded: production record fake.db: disk says no"});
    EXPECT_EQ(NvdsArea(), Image());
    EXPECT_EQ(Value(1), "C0 11 22 33 45 00");
    EXPECT_EQ(m_window->RecordPaneText(), "Record: fake.db - error");
    // The next burn opens the record afresh.
    m_fake.failEnd.clear();
    m_window->OnBurn();
    EXPECT_EQ(m_fake.opened, 2);
    EXPECT_EQ(m_fake.ended.size(), 1u);
}

// Enter answers No to the question asked before a burn that may repeat an address, and Yes to
// an ordinary question.
TEST(QtPrompterTest, EnterAnswersNoWhereNoIsTheDefault) {
    QtPrompter prompter;
    auto pressEnterSoon = [] {
        QTimer::singleShot(0, [] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            QTest::keyClick(box, Qt::Key_Return);
        });
    };
    pressEnterSoon();
    EXPECT_FALSE(prompter.AskDefaultNo("Burn anyway?"));
    pressEnterSoon();
    EXPECT_TRUE(prompter.Ask("Continue?"));
}

// The status bar names the record without a server's password.
TEST(RecordPane, NamesTheRecordWithoutItsPassword) {
    EXPECT_EQ(RecordDisplayName("/srv/line/bench.db"), "bench.db");
    EXPECT_EQ(RecordDisplayName("postgresql://line:s3cret@db.example/records"),
              "postgresql://line@db.example/records");
    EXPECT_EQ(RecordDisplayName("postgres://db.example/records"), "postgres://db.example/records");
    EXPECT_EQ(RecordDisplayName("host=db password=s3cret dbname=records"),
              "host=db dbname=records");
}

}  // namespace
}  // namespace nvds::test
