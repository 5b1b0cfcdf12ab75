#pragma once

#include <QByteArray>

namespace tavrin {

// The XDG base folders the program writes under.
enum class XdgBase {
    Cache, // $XDG_CACHE_HOME, ~/.cache by default
    Data, // $XDG_DATA_HOME, ~/.local/share by default
};

// The folder's bytes as the XDG Base Directory Specification resolves it: the variable when it
// holds an absolute path, else its default under $HOME (an unset, empty or relative variable
// counts as unset), without trailing slashes; empty when neither is absolute.
QByteArray xdgBaseFolder(XdgBase which);

} // namespace tavrin
