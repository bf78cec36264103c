#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace tunwick::testing {

// A temporary folder with helpers to lay out files in it.
class TempTree
{
public:
    TempTree();
    bool is_valid() const { return _dir.isValid(); }
    QString path() const { return _dir.path(); }
    QString path(const QString &relative) const;

    // Writes a file (creating folders) and returns its absolute path.
    QString write(const QString &relative, const QByteArray &content = QByteArray("x"), bool executable = false) const;
    QString mkdir(const QString &relative) const;

private:
    QTemporaryDir _dir;
};

} // namespace tunwick::testing
