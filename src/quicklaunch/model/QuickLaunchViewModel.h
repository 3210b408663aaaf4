#pragma once

#include "quicklaunch/model/QuickLaunchAttachments.h"
#include "core/MissingDependencies.h"
#include "quicklaunch/model/QuickLaunchDataSource.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace zelm::quicklaunch {

// The launcher view's state and keyboard model: the query, one selection
// over the recording commands, the interrupted recordings and the result
// rows, the attachments, and what Return, Escape and the arrow keys do.
// Main thread.
class QuickLaunchViewModel final : public QObject {
    Q_OBJECT
public:
    enum class Mode { Offline, MicrophonePermission, Recovery, Search };
    enum class Confirm { Nothing, SubmitComposer, RecordingCommand, SignIn, OpenRecording, RetriedPinned, Selected };

    struct Dependencies {
        QuickLaunchDataSource *dataSource = nullptr;
        // The backend session is synchronised (signed in and connected).
        std::function<bool()> isSynced;
        std::function<bool()> isConnected;
        // A recording runs or is paused: pause, stop and delete come first.
        std::function<bool()> recordingActive;
        std::function<bool()> showMicrophoneOnboarding;
        // Interrupted recordings, newest first.
        std::function<QStringList()> partialRecordingIds;
        // Every recording that opens in the recovery view: interrupted,
        // waiting for upload or failed. Optional: without it only the
        // interrupted ones open.
        std::function<QStringList()> openableRecordingIds;
        // Runs a chosen row with the query and attachments.
        std::function<void(const QuickLaunchResult &, const QString &query,
                           const std::vector<QuickLaunchPastedImage> &, const std::vector<QuickLaunchDroppedFile> &)>
            onSelectResult;
        std::function<void(int command)> onRecordingCommand;
        std::function<void()> onSignIn;
        // Writing false to the panel's visibility: it closes.
        std::function<void()> close;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("QuickLaunchViewModel"))
                .require("dataSource", dataSource)
                .require("isSynced", isSynced)
                .require("isConnected", isConnected)
                .require("recordingActive", recordingActive)
                .require("showMicrophoneOnboarding", showMicrophoneOnboarding)
                .require("partialRecordingIds", partialRecordingIds)
                .require("onSelectResult", onSelectResult)
                .require("onRecordingCommand", onRecordingCommand)
                .require("onSignIn", onSignIn)
                .require("close", close)
                .names();
        }
    };

    QuickLaunchViewModel(Dependencies dependencies, std::vector<QuickLaunchPastedImage> images,
                         std::vector<QuickLaunchDroppedFile> files, QObject *parent = nullptr);

    const QString &query() const { return m_query; }
    void setQuery(const QString &query);
    int selectedIndex() const { return m_selectedIndex; }
    void setSelectedIndex(int index);
    const std::vector<QuickLaunchPastedImage> &pastedImages() const { return m_images; }
    const std::vector<QuickLaunchDroppedFile> &droppedFiles() const { return m_files; }
    // Beyond the attachment limits, the rest is left out and `notice` says so.
    void addImages(const std::vector<QImage> &images);
    int roomForAttachments() const;
    void addFiles(std::vector<QuickLaunchDroppedFile> files);
    void addAttachments(const std::vector<QImage> &images, std::vector<QuickLaunchDroppedFile> files);
    void removeAttachment(const QUuid &id);
    std::optional<QString> selectedRecordingId() const { return m_selectedRecordingId; }
    void setSelectedRecordingId(std::optional<QString> id);

    bool hasAttachments() const { return !m_images.empty() || !m_files.empty(); }
    bool isComposerMode() const { return hasAttachments() || m_query.contains(QLatin1Char('\n')); }
    bool canSubmitComposer() const { return hasAttachments() || !m_query.trimmed().isEmpty(); }
    QString placeholder() const;
    Mode mode() const;
    int recordingCommandCount() const;
    int partialCount() const;
    int resultSelectionOffset() const { return recordingCommandCount() + partialCount(); }
    // Empty in composer mode.
    std::vector<QuickLaunchResult> results() const;

    void moveSelection(int delta);
    Confirm confirmSelection();
    // The new-chat and new-task shortcuts: run that row of the current
    // results whatever is selected.
    bool selectCreationResult(QuickLaunchResultKind::Type type);
    // Escape: clears attachments first; closes without them.
    void escape();
    void clear();
    // Sends the composer's message as a new chat; offline (the composer is
    // open while a recording runs), `notice` says why it stays.
    void submitComposer();

    // The selection after the results changed: the same result stays
    // selected where it moved, else the same place clamped.
    static int reconciledSelectionIndex(int selectedIndex, int leadingCount, const QStringList &oldIds,
                                        const QStringList &newIds);
    static bool isFirstSessionResult(const std::vector<QuickLaunchResult> &results, int index);

Q_SIGNALS:
    void changed();
    // Something the user asked for that the launcher did not do, and why.
    void notice(const QString &message);

private:
    void resultsMayHaveChanged();
    // Hands the row with the query and attachments to the panel.
    void run(const QuickLaunchResult &chosen, bool closeAfter);
    QStringList resultIds() const;

    Dependencies m_deps;
    QString m_query;
    int m_selectedIndex = 0;
    std::vector<QuickLaunchPastedImage> m_images;
    std::vector<QuickLaunchDroppedFile> m_files;
    std::optional<QString> m_selectedRecordingId;
    QStringList m_lastIds;
};

} // namespace zelm::quicklaunch
