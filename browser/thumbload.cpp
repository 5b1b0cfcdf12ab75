#include "browser/thumbload.h"

#include "platform/filelist.h"

#include <QLatin1Char>

#include <algorithm>
#include <exception>
#include <future>
#include <optional>

namespace tavrin {

ThumbSetup ThumbSetup::of(qreal scale, const QColor &face, const QColor &sourceBack)
{
    // Decoded for the drawing area in device pixels, so a scaled screen gets its detail.
    return {QSize(kThumbBoxSide - 2, kThumbBoxSide - 2) * scale,
            ThumbLook {face, sourceBack, scale}};
}

bool ThumbSetup::operator==(const ThumbSetup &other) const
{
    return fit == other.fit && look.face == other.look.face
        && look.sourceBack == other.look.sourceBack && look.scale == other.look.scale;
}

QStringList listedPaths(const FileList &list)
{
    QStringList paths;
    const int count = list.ListCount();
    paths.reserve(count);
    for (int i = 0; i < count; ++i)
        paths.append(list.Path() + QLatin1Char('/') + list.List(i));
    return paths;
}

std::unique_ptr<ThumbPipeline> makeThumbPipeline(QStringList paths, const ThumbSetup &setup,
                                                 int workers)
{
    // What waits is only the drawing, so a folder seen before can be read well ahead of the
    // window within a small bound; see ThumbPipeline::aheadForDrawings.
    const QSize drawn = QSize(kThumbBoxSide, kThumbBoxSide) * setup.look.scale;
    return std::make_unique<ThumbPipeline>(
        std::move(paths), setup.fit, ThumbPipeline::aheadForDrawings(drawn),
        [look = setup.look](const Picture &picture) { return createThumbPic(picture, look); },
        workers);
}

namespace {

struct Ahead
{
    // The listing and the pipeline's making, on a thread of their own (deferred, and so made
    // where it is taken, when no thread can be made); null when there was nothing to load.
    std::future<std::unique_ptr<ThumbPipeline>> pipeline;
    ThumbSetup setup;
};

std::optional<Ahead> &ahead()
{
    static std::optional<Ahead> a;
    return a;
}

// The pipeline of a load started ahead, once its making has ended; null when it made none.
std::unique_ptr<ThumbPipeline> finish(Ahead &a)
{
    try {
        return a.pipeline.get();
    } catch (const std::exception &) {
        // The listing failed (the folder went, no memory): the browser's own load meets it.
        return nullptr;
    }
}

} // namespace

void LoadAhead::start(std::function<QStringList()> list, const ThumbSetup &setup)
{
    drop();
    Ahead a;
    a.setup = setup;
    a.pipeline =
        std::async(std::launch::async | std::launch::deferred,
                   [list = std::move(list), setup]() -> std::unique_ptr<ThumbPipeline> {
                       QStringList paths = list();
                       if (paths.isEmpty())
                           return nullptr;
                       auto pipeline = makeThumbPipeline(
                           std::move(paths), setup, std::max(1, ThumbPipeline::workerCount() - 1));
                       pipeline->start();
                       return pipeline;
                   });
    ahead() = std::move(a);
}

namespace {

// Whether paths are the full names of list's entries, in its order: compared in place, since
// the names are only made when the load is not taken over.
bool sameEntries(const QStringList &paths, const FileList &list)
{
    const int count = list.ListCount();
    if (paths.size() != count)
        return false;
    const QString folder = list.Path();
    for (int i = 0; i < count; ++i) {
        const QString &path = paths.at(i);
        const QString name = list.List(i);
        if (path.size() != folder.size() + 1 + name.size() || !path.startsWith(folder)
            || path.at(folder.size()) != QLatin1Char('/') || !path.endsWith(name))
            return false;
    }
    return true;
}

} // namespace

std::unique_ptr<ThumbPipeline> LoadAhead::take(const FileList &list, const ThumbSetup &setup)
{
    std::optional<Ahead> a = std::move(ahead());
    ahead().reset();
    if (!a)
        return nullptr;
    std::unique_ptr<ThumbPipeline> pipeline = finish(*a);
    if (!pipeline || !(a->setup == setup) || !sameEntries(pipeline->paths(), list))
        return nullptr;
    // The window's own load from here on: every core.
    pipeline->setWorkers(ThumbPipeline::workerCount());
    return pipeline;
}

void LoadAhead::drop()
{
    std::optional<Ahead> a = std::move(ahead());
    ahead().reset();
    if (a && a->pipeline.valid()
        && a->pipeline.wait_for(std::chrono::seconds(0)) != std::future_status::deferred)
        finish(*a);
}

bool LoadAhead::held()
{
    return ahead().has_value();
}

bool LoadAhead::listed()
{
    const std::optional<Ahead> &a = ahead();
    return a && a->pipeline.valid()
        && a->pipeline.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

} // namespace tavrin
