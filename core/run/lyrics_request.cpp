/*
 * Runs one LRCLIB lookup for a track on a QThread started by the constructor. The thread's lambda
 * writes _result and _unreachable, and every reader and the destructor first wait for that thread,
 * so the fields are read only after it has ended.
 */
#include "core/run/lyrics_request.h"

#include "core/platform/http.h"

#include <QCoreApplication>
#include <QThread>

namespace tunwick {

QByteArray tunwick_lrclib_user_agent()
{
    const QString version = QCoreApplication::applicationVersion();
    return lrclib_user_agent(version.isEmpty() ? QStringLiteral("unknown") : version);
}

LyricsRequest::LyricsRequest(const Track &track, const QByteArray &user_agent, const std::atomic_bool *cancel)
    : _thread(QThread::create([this, track, user_agent, cancel] {
          HttpSession session;
          session.set_cancel_flag(cancel);
          const LyricsAnswer answer = fetch_lyrics_answer(session, track, user_agent);
          _result = answer.lyrics;
          _unreachable = answer.unreachable;
      }))
{
    _thread->start();
}

LyricsRequest::~LyricsRequest()
{
    // The lambda holds this, so the object must not go away before the thread ends.
    _thread->wait();
}

std::optional<Lyrics> LyricsRequest::result()
{
    _thread->wait();
    return _result;
}

bool LyricsRequest::unreachable()
{
    _thread->wait();
    return _unreachable;
}

} // namespace tunwick
