// Starts one picture browser on the X display and tells, from the moment before it is started,
// when it reached the states a person sees: its first window managed and first drawn, a window
// of a given title drawn (our "Done!" box), and the end of its last burst of work before it went
// quiet. peers.py builds it with the compiler alone (Xlib; the damage extension is loaded at
// run time when the server has it) and runs it once per measurement.
//
//   peers_watch [--title T] [--quiet MS] [--watch DIR] [--timeout S] -- command [args...]
//
// - managed_ms: the first window of the process listed by the window manager (_NET_CLIENT_LIST,
//   matched by _NET_WM_PID);
// - drawn_ms: the first drawing into such a window after it was mapped (damage extension);
// - title_ms / title_drawn_ms: a window of the process titled T listed, and first drawn;
// - busy_end_ms: the end of the last 2 ms sample in which the process (all its threads, from
//   /proc/<pid>/task/*/schedstat) ran for more than 0.3 ms and which ends 50 ms (or the time
//   since the start, if shorter) in which it ran 40 % of one core or more, once it has then
//   been quiet for --quiet ms (1000 unless given) after its first window was drawn; or a later
//   sample in which it ran, at most 100 ms after that one, followed by 200 ms without any;
// - opened, last_open_ms: distinct files opened under --watch (inotify, the folder and every
//   folder below it; the cache the browser reads its thumbnails from) and when the last first
//   open of one came.
// The command is then ended (SIGTERM, SIGKILL after 1 s). One JSON object on standard output.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point t0;

double sinceStart()
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The damage extension, loaded when present (its headers need not be installed).
using DamageQuery = Bool (*)(Display *, int *, int *);
using DamageCreate = XID (*)(Display *, Drawable, int);
using DamageSubtract = void (*)(Display *, XID, XID, XID);
DamageQuery damageQuery;
DamageCreate damageCreate;
DamageSubtract damageSubtract;
int damageEvent = -1;

void loadDamage(Display *dpy)
{
    void *lib = dlopen("libXdamage.so.1", RTLD_NOW);
    if (!lib)
        return;
    damageQuery = reinterpret_cast<DamageQuery>(dlsym(lib, "XDamageQueryExtension"));
    damageCreate = reinterpret_cast<DamageCreate>(dlsym(lib, "XDamageCreate"));
    damageSubtract = reinterpret_cast<DamageSubtract>(dlsym(lib, "XDamageSubtract"));
    int base = 0, error = 0;
    if (damageQuery && damageCreate && damageSubtract && damageQuery(dpy, &base, &error))
        damageEvent = base; // XDamageNotify is the extension's first event
}

struct DamageNotifyEvent
{
    int type;
    unsigned long serial;
    Bool send_event;
    Display *display;
    Drawable drawable;
    XID damage;
    int level;
    Bool more;
    Time timestamp;
    XRectangle area;
    XRectangle geometry;
};

double runtimeMs(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", int(pid));
    DIR *dir = opendir(path);
    if (!dir)
        return -1;
    double total = 0;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        char file[320];
        std::snprintf(file, sizeof file, "/proc/%d/task/%s/schedstat", int(pid), e->d_name);
        if (FILE *f = std::fopen(file, "r")) {
            unsigned long long ns = 0;
            if (std::fscanf(f, "%llu", &ns) == 1)
                total += double(ns) / 1e6;
            std::fclose(f);
        }
    }
    closedir(dir);
    return total;
}

std::map<int, std::string> watchDirs;
std::set<std::string> openedFiles;
double lastOpenMs = -1;

void watchTree(int fd, const std::string &dir)
{
    const int wd = inotify_add_watch(fd, dir.c_str(), IN_OPEN | IN_CREATE | IN_ONLYDIR);
    if (wd < 0)
        return;
    watchDirs[wd] = dir;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_type == DT_DIR && std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                watchTree(fd, dir + "/" + e->d_name);
        }
        closedir(d);
    }
}

void readInotify(int fd)
{
    alignas(inotify_event) char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return;
        for (char *p = buf; p < buf + n;) {
            auto *ev = reinterpret_cast<inotify_event *>(p);
            const std::string dir = watchDirs[ev->wd];
            if (ev->len > 0) {
                const std::string path = dir + "/" + ev->name;
                if ((ev->mask & IN_CREATE) && (ev->mask & IN_ISDIR))
                    watchTree(fd, path);
                else if ((ev->mask & IN_OPEN) && !(ev->mask & IN_ISDIR)
                         && openedFiles.insert(path).second)
                    lastOpenMs = sinceStart();
            }
            p += sizeof(inotify_event) + ev->len;
        }
    }
}

std::string windowTitle(Display *dpy, Window w, Atom netName, Atom utf8)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    std::string title;
    if (XGetWindowProperty(dpy, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data)
            == Success
        && data) {
        title.assign(reinterpret_cast<char *>(data), count);
        XFree(data);
        return title;
    }
    char *name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

long windowPid(Display *dpy, Window w, Atom netPid)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(dpy, w, netPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data)
            == Success
        && data) {
        if (count == 1)
            pid = long(*reinterpret_cast<unsigned long *>(data));
        XFree(data);
    }
    return pid;
}

int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

// Busy: a sample in which the process ran, ending a window of 50 ms in which it ran for more
// than 40 % of one core. A program's idle animation or clock (gThumb runs 2 to 10 % of a core
// when it has nothing to do) is then quiet, a thread at work is not.
constexpr double kWindowMs = 50;
constexpr double kBusyShare = 0.4;
constexpr double kTailMs = 100;
constexpr double kTailQuietMs = 200;

struct Client
{
    bool ours = false;
    bool drawn = false;
    std::string title;
};

} // namespace

int main(int argc, char **argv)
{
    std::string wantTitle;
    double quietMs = 1000, timeoutS = 600;
    std::string watchDir;
    bool trace = false, anyPid = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--any-pid") { // the command starts the program (a profiler): any new window
            anyPid = true;
            continue;
        }
        if (a == "--trace") { // every sample on standard error: time and processor ms in it
            trace = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "missing value for %s\n", a.c_str());
            return 64;
        }
        if (a == "--title")
            wantTitle = argv[++i];
        else if (a == "--quiet")
            quietMs = std::atof(argv[++i]);
        else if (a == "--watch")
            watchDir = argv[++i];
        else if (a == "--timeout")
            timeoutS = std::atof(argv[++i]);
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 64;
        }
    }
    if (i >= argc) {
        std::fprintf(stderr,
                     "usage: %s [--title T] [--quiet MS] [--watch DIR] [--timeout S] -- "
                     "command [args...]\n",
                     argv[0]);
        return 64;
    }

    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "peers_watch: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    loadDamage(dpy);
    const Window root = DefaultRootWindow(dpy);
    const Atom clientList = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
    const Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
    const Atom netPid = XInternAtom(dpy, "_NET_WM_PID", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    XSelectInput(dpy, root, PropertyChangeMask);
    XSync(dpy, False);

    const int ino = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (!watchDir.empty())
        watchTree(ino, watchDir);

    t0 = Clock::now();
    const double epochMs = double(std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count())
        / 1e3;
    if (trace)
        std::fprintf(stderr, "0.0 start, epoch %% 100000 = %.1f\n", std::fmod(epochMs, 100000.0));
    const pid_t pid = fork();
    if (pid == 0) {
        close(ConnectionNumber(dpy));
        execvp(argv[i], argv + i);
        std::perror("exec");
        _exit(127);
    }

    std::map<Window, Client> clients;
    double managedMs = -1, drawnMs = -1, titleMs = -1, titleDrawnMs = -1;
    double busyEndMs = -1, lastRuntime = 0, lastSample = 0;
    struct Sample
    {
        double at, runtime;
    };
    std::deque<Sample> samples;
    std::vector<double> ranAt; // every sample in which the process ran
    bool exited = false, timedOut = false;
    int status = 0;

    auto scanClients = [&] {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(dpy, root, clientList, 0, 4096, False, XA_WINDOW, &type, &format,
                               &count, &after, &data)
                != Success
            || !data)
            return;
        const auto *list = reinterpret_cast<unsigned long *>(data);
        for (unsigned long k = 0; k < count; ++k) {
            const Window w = list[k];
            if (clients.count(w))
                continue;
            Client &c = clients[w];
            c.ours = anyPid || windowPid(dpy, w, netPid) == pid;
            if (!c.ours)
                continue;
            XSelectInput(dpy, w, PropertyChangeMask);
            if (damageEvent >= 0)
                damageCreate(dpy, w, 3 /* XDamageReportNonEmpty */);
            if (managedMs < 0)
                managedMs = sinceStart();
            c.title = windowTitle(dpy, w, netName, utf8);
            if (trace)
                std::fprintf(stderr, "%.1f window %lx \"%s\"\n", sinceStart(), w, c.title.c_str());
            if (!wantTitle.empty() && c.title == wantTitle && titleMs < 0)
                titleMs = sinceStart();
        }
        XFree(data);
    };

    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == PropertyNotify) {
                if (ev.xproperty.window == root && ev.xproperty.atom == clientList)
                    scanClients();
                else if (clients.count(ev.xproperty.window)
                         && (ev.xproperty.atom == netName || ev.xproperty.atom == XA_WM_NAME)) {
                    Client &c = clients[ev.xproperty.window];
                    c.title = windowTitle(dpy, ev.xproperty.window, netName, utf8);
                    if (!wantTitle.empty() && c.title == wantTitle && titleMs < 0)
                        titleMs = sinceStart();
                }
            } else if (damageEvent >= 0 && ev.type == damageEvent) {
                const auto *d = reinterpret_cast<DamageNotifyEvent *>(&ev);
                damageSubtract(dpy, d->damage, None, None);
                auto it = clients.find(d->drawable);
                if (it != clients.end() && it->second.ours) {
                    const double now = sinceStart();
                    if (trace)
                        std::fprintf(stderr, "%.1f drawn %lx\n", now, d->drawable);
                    if (drawnMs < 0)
                        drawnMs = now;
                    if (!wantTitle.empty() && it->second.title == wantTitle && titleDrawnMs < 0)
                        titleDrawnMs = now;
                }
            }
        }
        if (ino >= 0)
            readInotify(ino);

        const double now = sinceStart();
        if (!exited && now - lastSample >= 2) {
            const double runtime = runtimeMs(pid);
            if (runtime >= 0) {
                if (trace)
                    std::fprintf(stderr, "%.1f %.3f\n", now, runtime - lastRuntime);
                samples.push_back({now, runtime});
                while (samples.size() > 1 && samples.front().at < now - kWindowMs)
                    samples.pop_front();
                const double span = std::max(now - samples.front().at, 10.0);
                const bool ran = runtime - lastRuntime > 0.3;
                if (ran)
                    ranAt.push_back(now);
                if (ran && runtime - samples.front().runtime > span * kBusyShare)
                    busyEndMs = now;
                lastRuntime = runtime;
            }
            lastSample = now;
        }
        if (!exited && waitpid(pid, &status, WNOHANG) == pid)
            exited = true;
        const bool drawnEnough = damageEvent < 0 ? managedMs >= 0 : drawnMs >= 0;
        const bool titleSeen =
            wantTitle.empty() || titleDrawnMs >= 0 || (damageEvent < 0 && titleMs >= 0);
        if (exited || (drawnEnough && titleSeen && now - busyEndMs >= quietMs))
            break;
        if (now > timeoutS * 1000) {
            timedOut = true;
            break;
        }
        pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {ino, POLLIN, 0}};
        poll(fds, ino >= 0 ? 2 : 1, 1);
    }

    // A last short burst just after the work (the final drawing) counts when quiet follows it;
    // the bursts of an idle animation or clock, which never stop, do not.
    for (size_t k = 0; k < ranAt.size(); ++k) {
        const double at = ranAt[k];
        const bool quietAfter = k + 1 == ranAt.size() || ranAt[k + 1] - at >= kTailQuietMs;
        if (at > busyEndMs && at <= busyEndMs + kTailMs && quietAfter)
            busyEndMs = at;
    }

    if (!exited) {
        kill(pid, SIGTERM);
        for (int k = 0; k < 100 && waitpid(pid, &status, WNOHANG) != pid; ++k)
            usleep(10000);
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    std::printf("{\"managed_ms\": %.2f, \"drawn_ms\": %.2f, \"title_ms\": %.2f, "
                "\"title_drawn_ms\": %.2f, \"busy_end_ms\": %.2f, \"opened\": %zu, "
                "\"last_open_ms\": %.2f, \"damage\": %s, \"exited_early\": %s, "
                "\"timed_out\": %s}\n",
                managedMs, drawnMs, titleMs, titleDrawnMs, busyEndMs, openedFiles.size(),
                lastOpenMs, damageEvent >= 0 ? "true" : "false", exited ? "true" : "false",
                timedOut ? "true" : "false");
    XCloseDisplay(dpy);
    return timedOut ? 3 : 0;
}
