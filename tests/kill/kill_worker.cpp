// Works a batch folder as the batch runner does, as fast as it can, for the kill test: opens the folder
// given as the first argument (an empty one gets 1,000 prompts first) and runs it with a generator that
// hands out a PNG at once, written into the folder given as the second argument and as many bytes long as
// the third says (a small PNG padded out, so that moving it in takes a while). It prints "opened"
// once the folder is open, then one line for every item the runner reports, which is only after the
// change has been written: "<number> <status> <attempts> <file>|<file>…".

#include "orlinth/batch/batch.h"
#include "orlinth/run/runner.h"
#include "support/fake_generator.h"
#include "support/test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>

using namespace orlinth;

namespace {

class InstantGenerator : public Generator {
public:
    InstantGenerator(QString folder, qsizetype image_size)
        : m_folder(std::move(folder)), m_image(testing::png_bytes()) {
        m_image.append(QByteArray(std::max<qsizetype>(image_size - m_image.size(), 0), '\0'));
    }

    Generated generate(const QString&, double, Event&) override {
        const QString path = QDir(m_folder).filePath(QStringLiteral("image-%1.png").arg(++m_count));
        if (!testing::write_file(path, m_image))
            throw IoError(QStringLiteral("Couldn't write %1").arg(path));
        return {{path}, {}};
    }

private:
    QString m_folder;
    QByteArray m_image;
    int m_count = 0;
};

void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("orlinth.*=false"));
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: kill_worker <batch folder> <download folder> <image bytes>\n");
        return 2;
    }

    Batch batch = Batch::open(args.at(1));
    if (batch.items().isEmpty()) {
        QStringList prompts;
        for (int i = 1; i <= 1000; ++i)
            prompts.append(QStringLiteral("prompt %1").arg(i));
        batch.add_prompts(prompts);
    }
    say("opened");

    InstantGenerator generator(args.at(2), args.at(3).toLongLong());
    RunnerOptions options;
    options.sleep = [](double) {};
    options.keep_awake = [](bool) { return true; };
    options.on_item = [](const Item& item) {
        say(QStringLiteral("%1 %2 %3 %4")
                .arg(item.number)
                .arg(status_text(item.status))
                .arg(item.attempts)
                .arg(item.files.join(u'|'))
                .toUtf8());
    };
    BatchRunner runner(generator, batch, 0, 1, options);
    runner.run();
    say("done");
    return 0;
}
