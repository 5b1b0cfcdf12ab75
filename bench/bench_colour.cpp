// What converting colour profiles costs. Two folders of the same photographs, one with an ICC
// profile embedded (gen_photos.sh's photos-12mp-tagged and photos-12mp): each picture's
// thumbnail decode (LoadPictureForBox, 66 x 66) and, for the first few, its decode at natural
// size (LoadPicture, the viewer's), tagged and untagged in turn, one thread, round by round;
// then the added steps alone: reading the profile and converting the thumbnail (tagged), and
// the look at the header that finds no profile (untagged). Medians over the rounds.
//
//   bench_colour <tagged folder> <untagged folder> [--files N] [--natural N] [--rounds R]

#include "benchstats.h"
#include "picture/decode.h"
#include "picture/picture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tavrin;

namespace {

const QSize kBox(66, 66);

using tavrin::bench::median;

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

template<typename F> double msOf(F &&f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    initPictureServices(argv[0]);
    QStringList args = app.arguments().mid(1);
    int files = 30, natural = 3, rounds = 5;
    auto option = [&](const char *name, int &value) {
        const qsizetype i = args.indexOf(QLatin1String(name));
        if (i >= 0 && i + 1 < args.size()) {
            value = args[i + 1].toInt();
            args.remove(i, 2);
        }
    };
    option("--files", files);
    option("--natural", natural);
    option("--rounds", rounds);
    if (args.size() != 2) {
        std::fprintf(stderr,
                     "usage: bench_colour <tagged folder> <untagged folder> [--files N] "
                     "[--natural N] [--rounds R]\n");
        return 64;
    }
    const QStringList names =
        QDir(args[0]).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name).mid(0, files);
    if (names.isEmpty())
        return 1;
    std::vector<QString> tagged, plain;
    for (const QString &n : names) {
        tagged.push_back(QDir(args[0]).filePath(n));
        plain.push_back(QDir(args[1]).filePath(n));
    }

    std::vector<double> boxTagged, boxPlain, wholeTagged, wholePlain, convert, look;
    for (int r = 0; r < rounds; ++r) {
        double t = 0, p = 0;
        for (size_t i = 0; i < tagged.size(); ++i) {
            p += msOf([&] { (void)LoadPictureForBox(plain[i], kBox); });
            t += msOf([&] { (void)LoadPictureForBox(tagged[i], kBox); });
        }
        boxTagged.push_back(t / double(tagged.size()));
        boxPlain.push_back(p / double(tagged.size()));
        t = p = 0;
        const size_t n = std::min(tagged.size(), size_t(std::max(1, natural)));
        for (size_t i = 0; i < n; ++i) {
            p += msOf([&] { (void)LoadPicture(plain[i]); });
            t += msOf([&] { (void)LoadPicture(tagged[i]); });
        }
        wholeTagged.push_back(t / double(n));
        wholePlain.push_back(p / double(n));
    }
    // The added steps alone, on the files' bytes and a thumbnail of each.
    for (int r = 0; r < rounds; ++r) {
        double c = 0, l = 0;
        for (size_t i = 0; i < tagged.size(); ++i) {
            const QByteArray withProfile = fileBytes(tagged[i]);
            const QByteArray without = fileBytes(plain[i]);
            QImage thumb = LoadPictureForBox(plain[i], kBox).image();
            thumb.detach();
            c += msOf([&] { decode::convertToSrgb(thumb, decode::jpegColourTag(withProfile)); });
            l += msOf([&] { (void)decode::jpegColourTag(without); });
        }
        convert.push_back(c / double(tagged.size()));
        look.push_back(l / double(tagged.size()));
    }

    const double bt = median(boxTagged), bp = median(boxPlain);
    const double wt = median(wholeTagged), wp = median(wholePlain);
    std::printf("%d files, %d rounds, one thread, medians (ms a file)\n", int(tagged.size()),
                rounds);
    std::printf("| decode | untagged | tagged | tagged / untagged |\n|---|---|---|---|\n");
    std::printf("| thumbnail (66 x 66) | %.2f | %.2f | %.3f |\n", bp, bt, bt / bp);
    std::printf("| natural size (%d files) | %.1f | %.1f | %.3f |\n",
                int(std::min(tagged.size(), size_t(std::max(1, natural)))), wp, wt, wt / wp);
    const double cm = median(convert), lm = median(look);
    std::printf("added steps alone: tagged, profile read and thumbnail converted %.1f us (%.2f %% "
                "of its thumbnail decode); untagged, the header looked at %.2f us (%.3f %%)\n",
                cm * 1000, 100 * cm / bp, lm * 1000, 100 * lm / bp);
    return 0;
}
