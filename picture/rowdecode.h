#pragma once

#include "picture/picture.h"

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace tavrin {

// A natural-size decode whose rows are written from the top down into a picture that is
// handed out before they are all there, so that a window can show the top of a large picture
// (all a viewport shows of it) while the rest is still being decoded.
//
// Only for a file that LoadPicture decodes with libjpeg as it is: a complete sequential JPEG
// of 8-bit grey or YCbCr colour, within the size limits, whose header changes nothing of its
// pixels: an Exif block with no turn in it (no orientation, or 1), a colour profile that
// LoadPicture does not convert by (none, sRGB), other application data it ignores (XMP, a
// camera maker's). Its pixels are then LoadPicture's, row for row
// (libjpeg's accurate inverse DCT and smooth upsampling, as Qt's reader asks for, straight
// into the 32-bit words Qt's reader ends with). open() declines everything else, and the
// caller uses LoadPicture, which meets every failure as it always has; a decode that fails or
// meets data libjpeg has to repair part-way is reported by finish(), and its picture is not
// LoadPicture's.
class RowDecode
{
public:
    // Reads the file and checks its header; null for anything this does not decode (or that
    // cannot be read: LoadPicture tells why).
    static std::shared_ptr<RowDecode> open(const QString &path);
    ~RowDecode();
    RowDecode(const RowDecode &) = delete;
    RowDecode &operator=(const RowDecode &) = delete;

    // Decodes every row, announcing them as they come; once, on one thread. The file's bytes
    // are let go of at the end.
    void run();

    // The whole picture. Rows from rowsReady() on are not written yet: nothing may read them
    // before waitForRows() or finish() has said they are there. The pixels are never
    // reallocated, so copies of the handle (which share them) stay valid.
    const Picture &picture() const { return m_picture; }
    // Waits until at least rows rows are written or the decode has ended; the rows written.
    int waitForRows(int rows) const;
    int rowsReady() const;
    // Waits for the end: true when every row was decoded without fault.
    bool finish() const;

    // For tests: while one exists, every decode opened from then on stops once it has written at
    // least rows rows, and goes on only when something waits for more (waitForRows past them,
    // finish) or the gate is gone; so a test sees a picture part-way, for as long as the code
    // under test does not wait for the rest.
    class TestGate
    {
    public:
        explicit TestGate(int rows);
        ~TestGate();
        TestGate(const TestGate &) = delete;
        TestGate &operator=(const TestGate &) = delete;
        // Whether a decode stopped at the gate and is still held there.
        bool holding() const;

        struct State;

    private:
        std::shared_ptr<State> m_state;
    };

private:
    RowDecode() = default;
    // libjpeg's part, free of objects with destructors, since its errors leave by longjmp.
    bool decompress();
    void announce(int rows, bool done, bool ok);
    // Tells the test gate, if any, that a caller waits for rows.
    void wanted(int rows) const;
    void holdAtGate(int rows);

    QByteArray m_data;
    QImage m_image; // its bits are written through m_bits only
    uchar *m_bits = nullptr;
    qsizetype m_stride = 0;
    bool m_grey = false;
    Picture m_picture;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    int m_rows = 0;
    bool m_done = false;
    bool m_ok = false;
    std::shared_ptr<TestGate::State> m_gate; // taken when opened
};

} // namespace tavrin
