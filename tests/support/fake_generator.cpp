/*
 * Queues steps as functions and runs them in the order they were added, one per generate(). The
 * then methods only append: files are written and exceptions raised when a step runs, on the
 * thread that called generate(). One mutex guards the script, the recorded calls and the notice.
 */
#include "fake_generator.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace orlinth::testing {

QByteArray png_bytes() {
    return QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJ"
        "RU5ErkJggg==");
}

QByteArray gif_bytes() {
    return QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
}

QByteArray bmp_bytes() {
    return QByteArray::fromBase64(
        "Qk06AAAAAAAAADYAAAAoAAAAAQAAAAEAAAABABgAAAAAAAQAAAATCwAAEwsAAAAAAAAAAAAAAAD/AA==");
}

ScriptedGenerator::ScriptedGenerator() = default;

ScriptedGenerator& ScriptedGenerator::then(Step step) {
    std::lock_guard lock(m_mutex);
    m_steps.append(std::move(step));
    return *this;
}

ScriptedGenerator& ScriptedGenerator::then_images(int count, const QByteArray& bytes, const QString& ext,
                                                  const QString& note) {
    // The step keeps a pointer to this generator, so a copy of it mustn't run after the generator
    // is gone.
    return then([this, count, bytes, ext, note](const QString&, double, Event&) {
        QStringList paths;
        // A count of 2 on a fresh generator gives 1/image-1.png and 2/image-2.png, each in its own
        // folder.
        for (int i = 0; i < count; ++i)
            paths.append(write_temp(QStringLiteral("image-%1.%2").arg(i + 1).arg(ext), bytes));
        return Generated{paths, note};
    });
}

ScriptedGenerator& ScriptedGenerator::then_wait_for_cancel() {
    return then([](const QString&, double, Event& cancel) -> Generated {
        // A wait that times out goes round again, and timeout_s is ignored, so without a cancel
        // this step never returns.
        while (!cancel.wait(1.0)) {
        }
        throw Cancelled();
    });
}

Generated ScriptedGenerator::generate(const QString& prompt, double timeout_s, Event& cancel) {
    Step step;
    {
        // The call is recorded before the script is checked, so one beyond its end still shows in
        // calls(). The lock ends before the step runs, or a step that calls set_page_notice()
        // would wait for itself.
        std::lock_guard lock(m_mutex);
        m_calls.append({prompt, timeout_s});
        if (m_steps.isEmpty())
            throw std::logic_error("the fake generator's script ran out");
        step = m_steps.takeFirst();
    }
    entered.set();
    return step(prompt, timeout_s, cancel);
}

QString ScriptedGenerator::page_notice() const {
    std::lock_guard lock(m_mutex);
    return m_page_notice;
}

void ScriptedGenerator::set_page_notice(const QString& notice) {
    std::lock_guard lock(m_mutex);
    m_page_notice = notice;
}

QList<ScriptedGenerator::Call> ScriptedGenerator::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

QString ScriptedGenerator::write_temp(const QString& name, const QByteArray& bytes) {
    // Each call gets its own sub-folder, as the driver reuses names like image-1.png between prompts.
    const QString folder = m_temp.filePath(QString::number(++m_files));
    QDir().mkpath(folder);
    const QString path = folder + u'/' + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("the fake generator couldn't write its temporary file");
    return path;
}

} // namespace orlinth::testing
