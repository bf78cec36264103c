// Window benchmark: time to fill the track table for 5,000 tracks on Start,
// and peak resident memory after 5,000 track results with real-sized cover
// images (100-200 KB JPEGs) have reached the window's result handler.
// Run offscreen: QT_QPA_PLATFORM=offscreen build/…/bench/bench_window

#include "support/scripted_dialogs.h"
#include "support/temp_tree.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTableView>

#include <algorithm>
#include <cstdio>

using namespace tunwick;
using namespace tunwick::testing;

namespace {

constexpr int TRACKS = 5000;

long peak_rss_kb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// A noisy photo-like JPEG of about target_kb kilobytes.
QByteArray cover_jpeg(int seed, int target_kb)
{
    QRandomGenerator random(seed);
    int side = 500;
    QByteArray bytes;
    for (int attempt = 0; attempt < 6; ++attempt) {
        QImage image(side, side, QImage::Format_RGB32);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                image.setPixel(x, y, qRgb((x + seed) % 256, random.bounded(256), (y * 3) % 256));
        bytes.clear();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 85);
        if (bytes.size() >= target_kb * 1024)
            break;
        side += 120;
    }
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TempTree tree;
    qputenv("HOME", tree.mkdir(QStringLiteral("home")).toUtf8());
    QString csv = QStringLiteral("Track name,Artist name,Album,Playlist name,Duration (ms)\n");
    for (int i = 0; i < TRACKS; ++i)
        csv += QStringLiteral("Song number %1,Artist %2,Album %3,Bench,%4\n")
                   .arg(i)
                   .arg(i % 97)
                   .arg(i % 13)
                   .arg(180000 + i);
    const QString csv_path = tree.write(QStringLiteral("bench.csv"), csv.toUtf8());

    ScriptedDialogs dialogs; // answers every box at once
    auto *window = new MainWindow;
    RunController *controller = window->run_controller();
    controller->preflight_runner = [](const auto &, const auto &) { return PreflightCheckResult{}; };
    // Only the table is measured: the run ends before its first search.
    controller->configure_worker = [](PipelineWorker *worker) { worker->stop(); };
    window->source_section()->ed_csv()->setText(csv_path);
    window->source_section()->ed_out()->setText(tree.path(QStringLiteral("out")));
    window->show();
    app.processEvents();

    QElapsedTimer clock;
    clock.start();
    controller->on_start();
    // Start's checks run on a thread of their own; the table is filled when they are back.
    const TrackTableModel *rows = window->run_section()->model();
    while (rows->rowCount() < TRACKS)
        app.processEvents(QEventLoop::AllEvents, 5);
    const double start_ms = clock.nsecsElapsed() / 1e6;
    app.processEvents(); // the first paint of the filled table
    const double shown_ms = clock.nsecsElapsed() / 1e6;
    while (controller->worker())
        app.processEvents(QEventLoop::AllEvents, 50);
    std::printf("table fill: Start for %d tracks took %.1f ms (checks, CSV read, table fill, worker start); "
                "with the first paint %.1f ms\n",
                TRACKS, start_ms, shown_ms);

    QList<QByteArray> covers;
    for (int i = 0; i < 8; ++i)
        covers << cover_jpeg(i, 100 + i * 14);
    const auto [smallest, largest] = std::minmax_element(
        covers.cbegin(), covers.cend(), [](const auto &a, const auto &b) { return a.size() < b.size(); });
    const long before_kb = peak_rss_kb();
    clock.restart();
    for (int row = 0; row < TRACKS; ++row) {
        TrackResult result;
        result.track = rows->tracks().at(row);
        result.playlist_name = QStringLiteral("Bench");
        result.downloaded = true;
        result.file_path = tree.path(QStringLiteral("out/Bench/%1.m4a").arg(row));
        QByteArray cover = covers.at(row % covers.size());
        cover.detach(); // every result arrives with its own copy, as through a queued signal
        result.cover_bytes = cover;
        controller->on_track_result(row, result);
        if (row % 100 == 0)
            app.processEvents();
    }
    app.processEvents();
    std::printf("results: %d results with %d-%d KB covers handled in %.0f ms\n", TRACKS, int(smallest->size() / 1024),
                int(largest->size() / 1024), clock.nsecsElapsed() / 1e6);
    std::printf("memory: peak RSS %.1f MB after the results (%.1f MB before them)\n", peak_rss_kb() / 1024.0,
                before_kb / 1024.0);
    delete window;
    return 0;
}
