#pragma once

#include <QString>

#include <stdexcept>

namespace tavrin {

// A failing platform call (loading or saving a picture, copying or deleting a file, starting a
// program) throws this at the call; the nearest command handler catches it and reports it.
class PlatformError : public std::runtime_error
{
public:
    explicit PlatformError(const QString &what, int code = 0)
        : std::runtime_error(what.toStdString())
        , m_code(code)
    { }
    // errno where the failure came from the system, else 0. A decode tells the two kinds of
    // failure apart here: 0 when what the file holds cannot be decoded (it will fail again
    // while it stays so, and may be remembered as such), ENOMEM when memory ran out or the
    // decode budget refused it, another errno for a failure to read.
    int code() const { return m_code; }
    bool contentFailure() const { return m_code == 0; }

private:
    int m_code;
};

} // namespace tavrin
