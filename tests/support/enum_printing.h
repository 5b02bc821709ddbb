#pragma once
// QCOMPARE finds these through the enums' namespace, so a failed comparison prints "saved" rather than 2.

#include "orlinth/batch/item.h"
#include "orlinth/link/link_state.h"
#include "orlinth/run/generator.h"

#include <QTest>

#include <optional>

namespace orlinth {

inline char* toString(ItemStatus status) {
    return QTest::toString(status_text(status));
}

inline char* toString(AttentionKind kind) {
    return QTest::toString(attention_kind_text(kind));
}

inline char* toString(const std::optional<AttentionKind>& kind) {
    return kind ? toString(*kind) : QTest::toString(QStringLiteral("none"));
}

inline char* toString(LinkState state) {
    return QTest::toString(link_state_text(state));
}

} // namespace orlinth
