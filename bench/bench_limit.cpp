// The decode limit of a folder of JPEGs: libjpeg's own 1/8-scale decode (its smallest scale,
// all a thumbnail needs from a large photograph) of every JPEG of the folder, on one thread per
// core this process may run on, each thread taking the next file as it finishes one; a
// progressive file is shown from its first scan alone (libjpeg's buffered-image mode), as that
// is all its 1/8 picture needs. Nothing else happens: no window, no drawing, no order. The
// browser's load of the same folder can only approach this time, so compare.py gives the ratio
// of the two.
//
//   bench_limit <folder>
//
// Reports the time as one JSON object: {"files": n, "threads": t, "ms": elapsed}.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <sched.h>

#ifdef TPV_BENCH_LIBJPEG
#include <csetjmp>
#include <jpeglib.h>

namespace {

struct Failure
{
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void onError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<Failure *>(info->err)->jump, 1);
}

// The whole file read, then decoded at 1/8 into one row buffer; false when libjpeg refuses it.
bool decodeEighth(const QString &path, std::vector<unsigned char> &bytes,
                  std::vector<unsigned char> &row)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bytes.resize(size_t(file.size()));
    if (file.read(reinterpret_cast<char *>(bytes.data()), qint64(bytes.size()))
        != qint64(bytes.size()))
        return false;
    jpeg_decompress_struct info;
    Failure err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = 8;
    info.out_color_space = JCS_RGB;
    // A progressive file's 1/8 picture needs only its first scan (the DC values of every
    // block): shown after that scan alone, the rest of the file is never decoded.
    const bool progressive = jpeg_has_multiple_scans(&info);
    info.buffered_image = progressive ? TRUE : FALSE;
    jpeg_start_decompress(&info);
    if (progressive)
        jpeg_start_output(&info, 1);
    row.resize(size_t(info.output_width) * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
    }
    if (progressive) {
        jpeg_finish_output(&info);
        jpeg_abort_decompress(&info);
    } else {
        jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace
#endif

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 64;
    }
#ifndef TPV_BENCH_LIBJPEG
    std::fprintf(stderr, "%s: built without libjpeg's headers\n", argv[0]);
    return 69;
#else
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    QStringList paths;
    const QStringList names = dir.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
                                             QStringLiteral("*.jpe"), QStringLiteral("*.jfif")},
                                            QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString &n : names)
        paths.append(dir.filePath(n));

    cpu_set_t set;
    CPU_ZERO(&set);
    const int threads = sched_getaffinity(0, sizeof set, &set) == 0
        ? CPU_COUNT(&set)
        : int(std::thread::hardware_concurrency());
    std::atomic<int> next {0};
    std::atomic<int> failed {0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            std::vector<unsigned char> bytes, row;
            for (int i = next++; i < paths.size(); i = next++) {
                if (!decodeEighth(paths[i], bytes, row))
                    ++failed;
            }
        });
    }
    for (std::thread &t : pool)
        t.join();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("{\"files\": %lld, \"failed\": %d, \"threads\": %d, \"ms\": %.2f}\n",
                static_cast<long long>(paths.size()), failed.load(), threads, ms);
    return failed.load() == 0 ? 0 : 1;
#endif
}
