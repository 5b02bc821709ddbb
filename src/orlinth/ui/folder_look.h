#pragma once
// Looks at batch folders off the main thread. The hint under the batch name and the offer to finish the
// last batch each want a look at a folder, and the look reads the folder's state file, which for a batch of
// a hundred thousand prompts takes long enough to hold up the window's first paint or the typing of a name.
// Each `FolderLook` answers the question asked of it last; an answer that a newer question has overtaken is
// dropped, as the thumbnails drop theirs.

#include "orlinth/batch/batch.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <optional>

namespace orlinth {

class FolderLook : public QObject {
    Q_OBJECT

public:
    using Answer = std::function<void(const PeekResult& peek)>;
    using ItemsAnswer = std::function<void(const QList<Item>& items)>;
    // The folder exists but could not be looked at (it cannot be listed); `reason` says why, for a log line,
    // and `system_reason` is the system's own words alone, for the window.
    using Failure = std::function<void(const QString& reason, const QString& system_reason)>;

    explicit FolderLook(QObject* parent = nullptr);
    // Waits for a look under way (it cannot be broken off in the middle of a read); its answer is dropped.
    ~FolderLook() override;

    // Batch::peek and Batch::peek_folder, answered later on this object's thread through `answer` or
    // `failed`, unless another question or `drop` comes before the answer.
    void peek(const QString& main_folder, const QString& name, const QDateTime& now, Answer answer,
              Failure failed);
    void peek_folder(const QString& folder, Answer answer, Failure failed);
    // Batch::peek_items, answered the same way.
    void peek_items(const QString& folder, ItemsAnswer answer, Failure failed);
    // The last question's answer, when it comes, is dropped.
    void drop();
    // A question waits for its answer.
    bool looking() const { return m_looking; }

private:
    // What a look found: a folder's numbers, or its items.
    struct Found {
        PeekResult peek;
        QList<Item> items;
    };
    using Deliver = std::function<void(const Found& found)>;
    void _ask(std::function<Found()> look, Deliver deliver, Failure failed);
    // A look's outcome, back on this object's thread: handed on unless a question or a drop came since.
    void _answered(quint64 generation, const std::optional<Found>& found, const QString& reason,
                   const QString& system_reason);

    quint64 m_generation = 0; // counts the questions and drops, so an overtaken answer can be told
    bool m_looking = false;
    Deliver m_answer;   // the last question's
    Failure m_failed;   // the last question's
    QThreadPool m_pool; // one look at a time; a question not yet begun gives way to a newer one
};

} // namespace orlinth
