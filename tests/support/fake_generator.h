#pragma once
// A generator that plays a script, one step per call to generate(), for tests of the runner and the worker.
// Steps can hand out real temporary image files, raise any outcome, or block like the real driver until
// Stop is pressed or the test lets them go on. The page notice is whatever the test last set.

#include "orlinth/base/event.h"
#include "orlinth/run/generator.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <mutex>

namespace orlinth::testing {

// The bytes of a 1×1 PNG image, of a 1×1 GIF, and of a 1×1 BMP, which the driver refuses and the batch
// folder refuses by its name.
QByteArray png_bytes();
QByteArray gif_bytes();
QByteArray bmp_bytes();

class ScriptedGenerator : public Generator {
public:
    using Step = std::function<Generated(const QString& prompt, double timeout_s, Event& cancel)>;

    struct Call {
        QString prompt;
        double timeout_s = 0;
    };

    ScriptedGenerator();

    // Appends steps; each call to generate() takes the next one. A call beyond the script fails the test
    // with a std::logic_error, which the runner lets through.
    ScriptedGenerator& then(Step step);
    template <class E> ScriptedGenerator& then_raise(const E& error) {
        return then([error](const QString&, double, Event&) -> Generated { throw error; });
    }
    // Writes `count` temporary image files of the given bytes and returns their paths with `note`.
    ScriptedGenerator& then_images(int count = 1, const QByteArray& bytes = png_bytes(),
                                   const QString& ext = QStringLiteral("png"), const QString& note = {});
    // Blocks until the cancel flag is set, then raises Cancelled, as the driver does while it waits.
    ScriptedGenerator& then_wait_for_cancel();

    Generated generate(const QString& prompt, double timeout_s, Event& cancel) override;
    QString page_notice() const override;
    // Any thread, a step included, as the driver learns about the page while it works.
    void set_page_notice(const QString& notice);

    QList<Call> calls() const;
    // Set at the start of every call, so another thread can wait until the runner is inside generate().
    Event entered;

    // Writes a temporary file in the generator's own folder and returns its path.
    QString write_temp(const QString& name, const QByteArray& bytes);

private:
    mutable std::mutex m_mutex;
    QList<Step> m_steps;
    QList<Call> m_calls;
    QString m_page_notice;
    QTemporaryDir m_temp;
    int m_files = 0;
};

} // namespace orlinth::testing
