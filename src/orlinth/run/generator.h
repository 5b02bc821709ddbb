#pragma once
// The contract between the batch runner and whatever makes the images: a generator either returns
// temporary image files or raises one of the seven outcome errors below.

#include "orlinth/base/errors.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace orlinth {

class Event;

// What a NeedsAttention asks the user to sort out: sign in, pass a check, reopen Chrome or the tab, or look
// at a page the driver did not recognise.
enum class AttentionKind { LoggedOut, Verification, Closed, Unrecognised };

// "logged_out", "verification", "closed", "unrecognised": for the log and the names of saved pages.
QString attention_kind_text(AttentionKind kind);

// The item note for a download that turned out not to be an image.
inline const QString NOT_AN_IMAGE_NOTE = QStringLiteral("The download wasn't a PNG, JPEG, WEBP or GIF image");

class GeneratorError : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "GeneratorError"; }
};

class LimitReached : public GeneratorError {
public:
    LimitReached(std::optional<QDateTime> resume_at, const QString& message);
    const char* type_name() const noexcept override { return "LimitReached"; }
    std::optional<QDateTime> resume_at;
    QString message;
};

class NoImage : public GeneratorError {
public:
    explicit NoImage(const QString& reply_text);
    const char* type_name() const noexcept override { return "NoImage"; }
    QString reply_text;
};

class NeedsAttention : public GeneratorError {
public:
    explicit NeedsAttention(const QString& reason, AttentionKind kind = AttentionKind::Unrecognised);
    const char* type_name() const noexcept override { return "NeedsAttention"; }
    QString summary(int limit) const override; // the whole reason
    QString reason;
    AttentionKind kind;
};

class Cancelled : public GeneratorError {
public:
    Cancelled() = default;
    const char* type_name() const noexcept override { return "Cancelled"; }
};

class GenerationTimeout : public GeneratorError {
public:
    GenerationTimeout() = default;
    const char* type_name() const noexcept override { return "GenerationTimeout"; }
};

class DriverError : public GeneratorError {
public:
    explicit DriverError(const QString& detail);
    const char* type_name() const noexcept override { return "DriverError"; }
    QString summary(int limit) const override; // the whole detail
    QString detail;
};

class DownloadFailed : public GeneratorError {
public:
    explicit DownloadFailed(const QString& detail);
    const char* type_name() const noexcept override { return "DownloadFailed"; }
    QString summary(int limit) const override; // the whole detail
    QString detail;
};

// Makes the images for one prompt. Runs on the worker thread and blocks until it has an outcome.
class Generator {
public:
    virtual ~Generator() = default;
    // Returns the paths of temporary files, one per finished image, never empty; they then belong to
    // the caller. Each file's extension is its image type's (image_ext), sniffed from its bytes. Raises an
    // outcome error for every outcome it recognises; `cancel` is the run's Stop.
    virtual QStringList generate(const QString& prompt, double timeout_s, Event& cancel) = 0;
};

} // namespace orlinth

Q_DECLARE_METATYPE(orlinth::AttentionKind)
