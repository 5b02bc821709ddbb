/*
 * Maps each link state to its fixed text through one switch.
 */
#include "orlinth/link/link_state.h"

namespace orlinth {

QString link_state_text(LinkState state) {
    switch (state) {
    case LinkState::Linked:
        return QStringLiteral("linked");
    case LinkState::NotLinked:
        return QStringLiteral("not linked");
    case LinkState::PortInUse:
        return QStringLiteral("port in use");
    case LinkState::Reload:
        return QStringLiteral("reload");
    }
    // A new state without a case would land here, which release builds treat as impossible.
    Q_UNREACHABLE();
    return {};
}

} // namespace orlinth
