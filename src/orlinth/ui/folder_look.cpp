#include "orlinth/ui/folder_look.h"

#include "orlinth/base/errors.h"
#include "orlinth/platform/crash_handler.h"

#include <QThread>

#include <exception>
#include <optional>
#include <utility>

namespace orlinth {

FolderLook::FolderLook(QObject* parent) : QObject(parent) {
    m_pool.setMaxThreadCount(1);
    // A look at a large batch keeps a core busy for a good part of a second, while the user types on. Where
    // cores are few and busy, the window's thread must come first. Below normal, not idle: an idle thread
    // gets no time at all while any other program keeps the processor busy, and the offer to finish the last
    // batch would wait on, say, a compile in another window.
    m_pool.setThreadPriority(QThread::LowPriority);
}

FolderLook::~FolderLook() {
    m_pool.clear();
    m_pool.waitForDone();
}

void FolderLook::peek(const QString& main_folder, const QString& name, const QDateTime& now, Answer answer,
                      Failure failed) {
    _ask(
        [main_folder, name, now]() {
            return Found{Batch::peek(main_folder, name, now), {}};
        },
        [answer = std::move(answer)](const Found& found) { answer(found.peek); }, std::move(failed));
}

void FolderLook::peek_folder(const QString& folder, Answer answer, Failure failed) {
    _ask(
        [folder]() {
            return Found{Batch::peek_folder(folder), {}};
        },
        [answer = std::move(answer)](const Found& found) { answer(found.peek); }, std::move(failed));
}

void FolderLook::peek_items(const QString& folder, ItemsAnswer answer, Failure failed) {
    _ask(
        [folder]() {
            return Found{{}, Batch::peek_items(folder)};
        },
        [answer = std::move(answer)](const Found& found) { answer(found.items); }, std::move(failed));
}

void FolderLook::drop() {
    m_pool.clear();
    ++m_generation;
    m_looking = false;
    m_answer = nullptr;
    m_failed = nullptr;
}

void FolderLook::_ask(std::function<Found()> look, Deliver deliver, Failure failed) {
    drop();
    m_looking = true;
    m_answer = std::move(deliver);
    m_failed = std::move(failed);
    m_pool.start([this, generation = m_generation, look = std::move(look)]() {
        native::prepare_thread(QThread::currentThread()->objectName().toUtf8().constData());
        // What the look came to: its result, or why there is none.
        struct Outcome {
            std::optional<Found> found;
            QString reason;
            QString system_reason;
        } outcome;
        // Nothing may leave a pool thread: it would end the program.
        try {
            outcome.found = look();
        } catch (const IoError& error) {
            outcome.reason = error.text();
            outcome.system_reason = error.system_reason();
        } catch (const Error& error) {
            outcome.reason = error.text();
            outcome.system_reason = outcome.reason;
        } catch (const std::exception& error) {
            outcome.reason = QString::fromLocal8Bit(error.what());
            outcome.system_reason = outcome.reason;
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation, outcome = std::move(outcome)]() {
                _answered(generation, outcome.found, outcome.reason, outcome.system_reason);
            },
            Qt::QueuedConnection);
    });
}

void FolderLook::_answered(quint64 generation, const std::optional<Found>& found, const QString& reason,
                           const QString& system_reason) {
    if (generation != m_generation)
        return;
    // Taken out first: an answer may well ask the next question, which replaces them.
    const Deliver answer = std::exchange(m_answer, nullptr);
    const Failure failed = std::exchange(m_failed, nullptr);
    m_looking = false;
    if (found)
        answer(*found);
    else
        failed(reason, system_reason);
}

} // namespace orlinth
