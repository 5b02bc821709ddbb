// Opening a batch folder whose state file holds anything at all: the folder opens (a malformed file is set
// aside), numbering goes on after the highest number without running out, and what was opened is what the
// next open reads back.
#include "fuzz_check.h"

#include "orlinth/batch/batch.h"
#include "orlinth/batch/naming.h"

#include <QDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orlinth;
    fuzz::quiet_logging();
    const QString folder = fuzz::scratch_folder();
    fuzz::write_file(QDir(folder).filePath(STATE_NAME), data, size);
    const Clock clock = [] { return QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9)); };

    const PeekResult peeked = Batch::peek_folder(folder);
    Batch batch = Batch::open(folder, clock);
    const QList<Item> opened = batch.items();
    FUZZ_CHECK(peeked.next_number >= 1);
    int highest = 0;
    for (const Item& item : opened) {
        FUZZ_CHECK(item.status != ItemStatus::Generating);
        highest = qMax(highest, item.number);
    }
    FUZZ_CHECK(peeked.next_number == highest + 1);

    const QList<Item> added = batch.add_prompts({QStringLiteral("a cat")});
    FUZZ_CHECK(added.size() == 1 && added.front().number == highest + 1);
    const QList<Item> expected = batch.items();
    FUZZ_CHECK(Batch::open(folder, clock).items() == expected);
    return 0;
}
