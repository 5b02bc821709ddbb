#pragma once
// The states of the link to the Chrome helper. The texts exist for the log and the status the window shows.

#include <QMetaType>
#include <QString>

namespace orlinth {

// Reload: a helper of another version or protocol answered, and the user has to reload it in Chrome.
enum class LinkState { Linked, NotLinked, PortInUse, Reload };

// "linked", "not linked", "port in use", "reload".
QString link_state_text(LinkState state);

} // namespace orlinth

Q_DECLARE_METATYPE(orlinth::LinkState)
