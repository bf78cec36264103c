#pragma once

// Small helpers for walking the deep, loosely specified JSON of InnerTube
// answers: every step of a path may be missing, and a missing step yields an
// undefined value rather than an error.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QString>

#include <initializer_list>

namespace tunwick::ytjson {

// One step of a path: an object key or an array index.
struct Step
{
    Step(const char *key) : key(key) { }
    Step(int index) : index(index) { }
    const char *key = nullptr;
    int index = -1;
};

inline QJsonValue dig(QJsonValue value, std::initializer_list<Step> path)
{
    for (const Step &step : path) {
        if (step.key)
            value = value.toObject().value(QLatin1String(step.key));
        else
            value = value.toArray().at(step.index);
        if (value.isUndefined())
            break;
    }
    return value;
}

// The "text" of one run.
inline QString text(const QJsonObject &run)
{
    return run.value(QLatin1String("text")).toString();
}

// A text object: {"simpleText": …} or {"runs": [{"text": …}, …]}.
inline QString text_of(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    if (object.value(QLatin1String("simpleText")).isString())
        return object.value(QLatin1String("simpleText")).toString();
    QString result;
    for (const QJsonValue &run : object.value(QLatin1String("runs")).toArray())
        result += text(run.toObject());
    return result;
}

} // namespace tunwick::ytjson
