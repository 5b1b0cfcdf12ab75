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
    // errno where the failure came from the system, else 0.
    int code() const { return m_code; }

private:
    int m_code;
};

} // namespace tavrin
