// Loading settings: any file gives a record within its ranges, and that record saved and loaded again is
// the same record.
#include "fuzz_check.h"

#include "orlinth/shell/settings.h"

#include <QDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orlinth;
    fuzz::quiet_logging();
    const QDir folder(fuzz::scratch_folder());
    const QString path = folder.filePath(QStringLiteral("settings.json"));
    fuzz::write_file(path, data, size);

    const Settings loaded = load_settings(path);
    FUZZ_CHECK(!loaded.main_folder.isEmpty());
    FUZZ_CHECK(loaded.pause_seconds >= PAUSE_RANGE.low && loaded.pause_seconds <= PAUSE_RANGE.high);
    FUZZ_CHECK(loaded.timeout_minutes >= TIMEOUT_RANGE.low && loaded.timeout_minutes <= TIMEOUT_RANGE.high);

    const QString again = folder.filePath(QStringLiteral("again.json"));
    save_settings(loaded, again);
    FUZZ_CHECK(load_settings(again) == loaded);
    return 0;
}
