// The production record of the window's burns: choosing it, looking the list's address up and
// asking before an address that may be on a chip is burned again, reserving it, burning with a
// read-back on the same link and ending the attempt with what the read-back showed. Every call
// into the record runs on the worker thread while the window keeps answering.
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QSysInfo>
#include <QTableWidget>
#include <chrono>

#include "app/AppTexts.h"
#include "app/ConfigNVDS.h"
#include "app/ThreadPrompter.h"
#include "image/StatusText.h"
#include "link/LinkTexts.h"
#include "link/ProgstarDlg.h"
#include "platform/Sha256.h"

namespace nvds {

namespace {

// The device address is the value of the list's first row.
constexpr uint32_t BDADDR_TAG = 1;

constexpr const char* REASON_BURN_FAILED = "burn failed";

// "desk, UART(ttyUSB0)": the host and the port (or station name) of an attempt.
std::string PlaceText(const line::Station& station) {
    if (station.port.empty()) {
        return station.host;
    }
    return station.host.empty() ? station.port : station.host + ", " + station.port;
}

std::string LocalTimeText(int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString("yyyy-MM-dd HH:mm:ss").toStdString();
}

}  // namespace

std::string MayBeOnChipQuestion(uint64_t address, const line::AddressInfo& info) {
    const std::string at = " at " + PlaceText(info.station) + " on " + LocalTimeText(info.atMs);
    std::string what;
    switch (info.state) {
        case line::RECORD_VERIFIED:
            what = " was verified on a chip" + at + ".";
            break;
        case line::RECORD_RESERVED:
            what = " is being burned" + at + " (reserved by a station that still runs).";
            break;
        case line::RECORD_ABANDONED:
            what = " was abandoned during a burn" + at + ": it may be on a chip.";
            break;
        case line::RECORD_FAILED:
            what = " failed a burn" + at + " after page 0 was written: it may be on a chip.";
            break;
    }
    return line::AddressText(address) + what + " Burn anyway?";
}

std::string RecordDisplayName(const std::string& target) {
    const QString text = QString::fromStdString(target);
    if (text.startsWith("postgresql://") || text.startsWith("postgres://")) {
        // scheme://user:password@host/db: the password is left out.
        const int start = text.indexOf("://") + 3;
        const int at = text.indexOf('@', start);
        const int colon = text.indexOf(':', start);
        if (at >= 0 && colon >= 0 && colon < at) {
            return (text.left(colon) + text.mid(at)).toStdString();
        }
        return target;
    }
    if (text.contains('=')) {
        QStringList kept;
        for (const QString& pair : text.split(' ', Qt::SkipEmptyParts)) {
            if (!pair.startsWith("password=")) {
                kept << pair;
            }
        }
        return kept.join(' ').toStdString();
    }
    return QFileInfo(text).fileName().toStdString();
}

void CConfigNVDS::OnProductionRecord() {
    std::optional<QString> chosen =
        m_chooser.RecordTarget(this, QString::fromStdString(m_strRecordTarget));
    if (chosen) {
        // Chosen again or anew: the next burn opens it afresh.
        DropRecord();
        m_strRecordTarget = chosen->trimmed().toStdString();
        ShowRecordPane({});
    }
}

QString CConfigNVDS::RecordPaneText() const {
    return m_paneRecord != nullptr && !m_paneRecord->isHidden() ? m_paneRecord->text() : QString();
}

// "Record: line.db", then what the record last did ("C0 11 22 33 44 55 verified").
void CConfigNVDS::ShowRecordPane(const QString& detail) {
    if (m_paneRecord == nullptr) {
        return;
    }
    if (m_strRecordTarget.empty()) {
        m_paneRecord->clear();
        m_paneRecord->hide();
        return;
    }
    QString text = "Record: " + QString::fromStdString(RecordDisplayName(m_strRecordTarget));
    if (!detail.isEmpty()) {
        text += " - " + detail;
    }
    m_paneRecord->setText(text);
    m_paneRecord->show();
}

// Runs one call into the record on the worker thread; the window paints and serves its timers
// meanwhile, with the user's input held off, and the record pane says the record is busy.
bool CConfigNVDS::RunRecordCall(const std::function<bool(line::ProductionRecord&)>& call) {
    const QString before = m_paneRecord->text();
    ShowRecordPane("busy...");
    bool ok = false;
    line::ProductionRecord* record = m_record.get();
    m_transfer.Start([&] { ok = call(*record); });
    m_transfer.WaitPumping();
    m_paneRecord->setText(before);
    return ok;
}

// Opens the record chosen, unless it is open already. False after a message.
bool CConfigNVDS::OpenRecord() {
    if (m_record && m_strRecordOpened == m_strRecordTarget) {
        return true;
    }
    DropRecord();
    std::string error;
    std::unique_ptr<line::ProductionRecord> opened;
    ShowRecordPane("opening...");
    m_transfer.Start([&] { opened = m_openRecord(m_strRecordTarget, error); });
    m_transfer.WaitPumping();
    ShowRecordPane({});
    if (!opened) {
        m_prompter->Message(error + "\n" + MSG_NOT_BURNED);
        return false;
    }
    m_record = std::move(opened);
    m_strRecordOpened = m_strRecordTarget;
    return true;
}

// Closes the record on the worker: closing a server connection may wait on the network.
void CConfigNVDS::DropRecord() {
    if (!m_record) {
        return;
    }
    std::shared_ptr<line::ProductionRecord> closing(m_record.release());
    m_strRecordOpened.clear();
    m_transfer.Start([closing]() mutable { closing.reset(); });
    m_transfer.WaitPumping();
}

BurnOutcome CConfigNVDS::BurnAndVerify(const NvdsImage& image) {
    BurnOutcome outcome;
    BurnOptions options;
    // Page 0, which holds the magic, goes in last: until then the chip holds no valid image
    // and a failed attempt leaves its address free for another burn.
    options.safeOrder = true;
    options.verify = true;
    RunTransfer([&](const TransferStatus& status, const PageProgress& pages) {
        BurnEvents events;
        events.status = status;
        events.pages = pages;
        outcome =
            BurnImageWithOptions(m_connectDlg->Engine(), m_bConnected, image, options, events);
        return outcome.link;
    });
    return outcome;
}

// A burn under the record's rules: the address is looked up and, when it may already be on a
// chip, the user is asked (No by default); then each attempt is reserved, burned, read back
// and ended as verified or failed with its reason. A re-connect after a lost link is a new
// attempt of the same burn and is not asked again.
void CConfigNVDS::BurnWithRecord(const NvdsImage& image) {
    std::optional<uint64_t> parsed;
    if (m_list->rowCount() > 0 && RowTag(0) == BDADDR_TAG) {
        parsed = ParseAddress(CellText(0, COL_VALUE).toStdString());
    }
    if (!parsed) {
        m_prompter->Message(MSG_NO_ADDRESS_TO_RECORD);
        return;
    }
    const uint64_t address = *parsed;
    const std::string addressText = line::AddressText(address);
    if (!OpenRecord()) {
        return;
    }
    // The record's text in a message; the record is opened afresh for the next call.
    auto recordFailed = [this](const std::string& prefix, const std::string& suffix) {
        std::string error = m_record->LastError();
        DropRecord();
        ShowRecordPane("error");
        m_prompter->Message(prefix + error + suffix);
    };

    line::AddressInfo info;
    if (!RunRecordCall([&](line::ProductionRecord& r) { return r.Lookup(address, info); })) {
        recordFailed("", "\n" + std::string(MSG_NOT_BURNED));
        return;
    }
    if (line::MayBeOnChip(info) && !m_prompter->AskDefaultNo(MayBeOnChipQuestion(address, info))) {
        return;
    }

    line::BurnContext context;
    context.station = {QSysInfo::machineHostName().toStdString(), m_connectDlg->m_strInterface};
    const std::string digest = Sha256Hex(image.data(), image.size());
    for (;;) {
        int64_t attempt = 0;
        if (!RunRecordCall([&](line::ProductionRecord& r) {
                return r.ReserveAddress(address, context, attempt);
            })) {
            recordFailed(addressText + " could not be reserved in the record: ",
                         "\n" + std::string(MSG_NOT_BURNED));
            return;
        }
        m_image = image;
        const auto started = std::chrono::steady_clock::now();
        const BurnOutcome outcome = BurnAndVerify(image);

        line::BurnEnd end;
        end.imageSha256 = digest;
        end.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (outcome.result == BurnResult::Burned) {
            end.outcome = line::RECORD_VERIFIED;
        } else {
            end.outcome = line::RECORD_FAILED;
            end.reusable = !outcome.pageZeroMayBeWritten;
            if (outcome.result == BurnResult::VerifyFailed) {
                end.reason = VerifyFailedText(outcome.firstDifference);
            } else {
                end.reason = outcome.link.cause;
                if (end.reason.empty()) {
                    end.reason = REASON_BURN_FAILED;
                }
            }
        }
        const char* state = line::RecordStateName(end.outcome);
        const bool ended =
            RunRecordCall([&](line::ProductionRecord& r) { return r.EndBurn(attempt, end); });
        if (ended) {
            ShowRecordPane(QString::fromStdString(addressText + " " + state));
        } else {
            recordFailed("The burn of " + addressText + " ended " + state +
                             ", but it could not be recorded: ",
                         "");
        }

        if (outcome.result == BurnResult::Burned) {
            // The chip carries the address whether or not the record took it: step on.
            AdvanceBdAddr();
            return;
        }
        if (outcome.result == BurnResult::VerifyFailed) {
            m_prompter->Message(end.reason + "\nThe chip does not hold the image" +
                                (ended ? "; " + addressText + " is recorded as failed." : "."));
            return;
        }
        if (!m_prompter->Ask(MSG_LINK_LOST)) {
            SetStatus(STATUS_DISCONNECTED);
            m_bConnected = false;
            return;
        }
        if (!EstablishLink() || !OpenRecord()) {
            return;
        }
    }
}

}  // namespace nvds
