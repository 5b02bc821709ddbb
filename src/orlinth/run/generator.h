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
// at a page the driver did not recognise. LongLimit is the runner's own call, never a NeedsAttention's: a
// usage limit that resets more than a day ahead, which the user chooses to wait out or not.
enum class AttentionKind { LoggedOut, Verification, Closed, Unrecognised, LongLimit };

// "logged_out", "verification", "closed", "unrecognised", "long_limit": for the log and the names of saved
// pages.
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

// What one prompt made.
struct Generated {
    QStringList files; // temporary image files, one per finished image, in page order; never empty
    QString note;      // what the page said beside the images, for the item's note; mostly ""
};

// Makes the images for one prompt. Runs on the worker thread and blocks until it has an outcome.
class Generator {
public:
    virtual ~Generator() = default;
    // The files then belong to the caller. Each file's extension is its image type's (image_ext), sniffed
    // from its bytes. Raises an outcome error for every outcome it recognises; `cancel` is the run's Stop.
    virtual Generated generate(const QString& prompt, double timeout_s, Event& cancel) = 0;
    // What the user should know about the page the last `generate` worked on that no outcome says, or "".
    // Asked after every `generate`, whether it returned or raised.
    virtual QString page_notice() const;
};

} // namespace orlinth

Q_DECLARE_METATYPE(orlinth::AttentionKind)
