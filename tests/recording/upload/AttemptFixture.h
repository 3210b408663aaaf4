/*
 * Wires a RecordingUploadAttempt to doubles so that a test can read back what the attempt did. A
 * test adds a record and its WAV with addRecording, runs the attempt through runAttempt, then
 * inspects the journal, the record and the captured logs, events and console lines. The attempt
 * gets raw pointers to the store and the crash reporter, and lambdas that capture the fixture, so
 * those must outlive it. The journal keeps the store's marks in call order, which lets a test
 * check the sequence as well as the final state.
 */
#pragma once

// One upload attempt against the stand-in's audio endpoints, over an
// in-memory store that keeps a journal of what the attempt marked.

#include "RecordingCrashReporter.h"
#include "UploadFixture.h"

#include "recording/encoder/AacEncoder.h"
#include "recording/upload/RecordingUploadAttempt.h"
#include "recording/upload/UploadAttemptStore.h"

#include <QDataStream>
#include <QFileInfo>
#include <QStringList>

#include <cmath>

namespace zelm::test {

using recording::LocalRecording;

// Marks are journalled even when no record has the id; only the change to the record depends on
// finding one.
class JournalStore : public recording::UploadAttemptStore {
public:
    explicit JournalStore(QString folder) : folder(std::move(folder)) {}

    // Hands out a copy, so a caller's snapshot does not follow later marks. Code that has to
    // change the record goes through find().
    std::optional<LocalRecording> recording(const QString &id) const override
    {
        for (const auto &r : records) {
            if (r.id == id)
                return r;
        }
        return std::nullopt;
    }
    QString filePath(const QString &id) const override { return folder + QLatin1Char('/') + id + QStringLiteral(".wav"); }
    int outageResetCount(const QString &) const override { return outageResets; }
    void markObjectUploadStarted(const QString &id) override { journal << QStringLiteral("objectUploadStarted ") + id; }
    // The journal line carries the service's identifier here, while objectUploadStarted carries
    // the local one.
    void markObjectUploaded(const QString &id, const QString &rid) override
    {
        journal << QStringLiteral("objectUploaded ") + rid;
        // What the next attempt finds; the M4A is still there now.
        m4aSeenAtObjectUploaded = QFileInfo::exists(folder + QLatin1Char('/') + id + QStringLiteral(".m4a"));
        if (auto *r = find(id))
            r->uploadedRecordingId = rid;
    }
    void clearUploadedRecordingId(const QString &id) override
    {
        journal << QStringLiteral("clearUploadedRecordingId");
        if (auto *r = find(id))
            r->uploadedRecordingId.reset();
    }
    // Both files and the record go before onUploaded runs, so the callback sees the store as it is
    // after the upload. A missing M4A does no harm: QFile::remove returns false and the result is
    // ignored.
    void markUploaded(const QString &id) override
    {
        journal << QStringLiteral("uploaded");
        QFile::remove(filePath(id));
        QFile::remove(folder + QLatin1Char('/') + id + QStringLiteral(".m4a"));
        records.removeIf([&](const LocalRecording &r) { return r.id == id; });
        if (onUploaded)
            onUploaded();
    }
    void markFailed(const QString &id, const QString &error) override
    {
        journal << QStringLiteral("failed ") + error;
        if (auto *r = find(id)) {
            r->uploadStatus = LocalRecording::UploadStatus::Failed;
            r->errorMessage = error;
            ++r->retryCount;
        }
    }

    // The pointer leads into the list itself and is good only until records gains or loses an
    // entry.
    LocalRecording *find(const QString &id)
    {
        for (auto &r : records) {
            if (r.id == id)
                return &r;
        }
        return nullptr;
    }

    QString folder;
    QList<LocalRecording> records;
    QStringList journal;
    int outageResets = 0;
    bool m4aSeenAtObjectUploaded = false;
    std::function<void()> onUploaded;
};

// 16-bit mono PCM, a 440 Hz tone.
inline QByteArray toneWav(int sampleRate, int frames)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    // QDataStream writes big-endian by default, but WAV fields are little-endian.
    out.setByteOrder(QDataStream::LittleEndian);
    // Two bytes per mono frame: 16000 frames give 32000 data bytes and a RIFF size of 32036. The
    // 36 is "WAVE" (4), the fmt chunk (24) and the data header (8).
    const quint32 bytes = quint32(frames) * 2;
    out.writeRawData("RIFF", 4);
    out << quint32(36 + bytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(sampleRate) << quint32(sampleRate * 2) << quint16(2)
        << quint16(16);
    out.writeRawData("data", 4);
    out << bytes;
    // The product is a double before the division, so nothing is truncated to whole numbers. The
    // qint16 cast selects the two-byte overload; a plain double would be written as a
    // floating-point value and break the layout.
    for (int i = 0; i < frames; ++i)
        out << qint16(8000 * std::sin(2 * M_PI * 440 * i / sampleRate));
    return data;
}

struct LoggedLine {
    QString message;
    telemetry::Analytics::LogLevel level;
    QString subsystem;
};
struct TrackedEvent {
    QString name;
    telemetry::Analytics::Metadata metadata;
};

class AttemptFixture : public UploadFixture {
protected:
    void SetUp() override
    {
        UploadFixture::SetUp();
        store = std::make_unique<JournalStore>(dir.path());
        attempt = std::make_unique<recording::RecordingUploadAttempt>(attemptDependencies());
    }

    void TearDown() override
    {
        // The attempt holds raw pointers to the base fixture's upload and navigation, so it has to
        // go before the base tears down.
        attempt.reset();
        UploadFixture::TearDown();
    }

    // Returned by value so that a derived fixture can swap single fields before building its own
    // attempt, as StoreUploadTest does with the store.
    recording::RecordingUploadAttempt::Dependencies attemptDependencies()
    {
        recording::RecordingUploadAttempt::Dependencies deps;
        deps.store = store.get();
        deps.upload = upload.get();
        deps.navigation = navigation.get();
        // Runs the real encoder and only counts the calls, so a test can tell whether an attempt
        // encoded again.
        deps.encode = [this](QString wav, CancellationToken cancel) {
            ++encodes;
            return recording::AudioEncoder::encodeToAAC(std::move(wav), std::move(cancel));
        };
        deps.analytics = auth::AnalyticsSink(
            [this](const QString &message, telemetry::Analytics::LogLevel level, const QString &subsystem,
                   const telemetry::Analytics::Metadata &) { logged.push_back({message, level, subsystem}); },
            [this](const QString &name, const telemetry::Analytics::Metadata &metadata) {
                tracked.push_back({name, metadata});
            });
        deps.crashReporter = &crashes;
        deps.console = [this](const QString &line) { consoleLines << line; };
        return deps;
    }

    // A finalized recording with its WAV in the Recordings folder.
    LocalRecording &addRecording(const QString &id, const QByteArray &wav)
    {
        writeFile(id + QStringLiteral(".wav"), wav);
        LocalRecording r;
        r.id = id;
        r.fileURL = QUrl::fromLocalFile(store->filePath(id)).toString();
        r.sampleRate = 16000;
        r.durationMs = 1000.75;
        r.uploadStatus = LocalRecording::UploadStatus::Uploading;
        r.transcription = QStringLiteral("hello world");
        // The newest record sits at the front. The returned reference is good until the list
        // changes, which markUploaded does.
        store->records.prepend(r);
        return store->records.front();
    }

    std::shared_ptr<Outcome<void>> runAttempt(const QString &id, CancellationToken cancel = {}, Duration limit = 30s)
    {
        return drive(attempt->uploadRecording(id, cancel), limit);
    }

    // Gives the first match in logging order; the pointer may dangle once another line is logged.
    const LoggedLine *findLog(const QString &prefix) const
    {
        for (const auto &line : logged) {
            if (line.message.startsWith(prefix))
                return &line;
        }
        return nullptr;
    }

    std::unique_ptr<JournalStore> store;
    std::unique_ptr<recording::RecordingUploadAttempt> attempt;
    RecordingCrashReporter crashes;
    std::vector<LoggedLine> logged;
    std::vector<TrackedEvent> tracked;
    QStringList consoleLines;
    int encodes = 0;
};

} // namespace zelm::test
