#pragma once
// What the fuzz targets share: a check that stops the run with a message, and the input as text.

#include <QString>

#include <cstddef>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A broken promise of the code under test: report it and abort, so that libFuzzer keeps the input and the
// replay test fails.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);               \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

namespace orlinth::fuzz {

// The input's bytes as UTF-8 text, as the program receives pasted or downloaded text.
inline QString text_of(const std::uint8_t* data, std::size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Quiets the program's own log lines, which would drown libFuzzer's output.
void quiet_logging();

// A folder of the run's own, in memory where the system offers that: every save forces its file to disk,
// which on a real disk would slow fuzzing a hundredfold. Removed at exit.
QString scratch_folder();

// Writes the bytes to the file, replacing it.
void write_file(const QString& path, const std::uint8_t* data, std::size_t size);

} // namespace orlinth::fuzz
