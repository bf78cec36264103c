#include "ui/run_section.h"

#include "core/run/limit_wait.h"
#include "ui/dialogs.h"
#include "ui/style.h"

#include <QBuffer>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionProgressBar>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tunwick {

namespace {

// The Actions column: each row's "Alternatives" button is drawn, not a
// widget of its own, so thousands of rows cost nothing to build and nothing
// has to follow them. The drawing takes its look from a hidden push button
// that the window's style sheet styles like every other.
class AlternativesDelegate : public QStyledItemDelegate
{
public:
    AlternativesDelegate(QPushButton *prototype, const RunSection *section)
        : QStyledItemDelegate(prototype), _prototype(prototype), _section(section)
    { }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (index.column() != TrackTableModel::ACTIONS_COLUMN) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        _prototype->ensurePolished();
        QStyleOptionButton button;
        button.initFrom(_prototype);
        button.rect = option.rect;
        button.text = index.data(Qt::DisplayRole).toString();
        button.state = QStyle::State_Raised;
        if (index.data(TrackTableModel::ACTION_ENABLED_ROLE).toBool()) {
            button.state |= QStyle::State_Enabled;
            if (option.state & QStyle::State_MouseOver)
                button.state |= QStyle::State_MouseOver;
            if (_section->pressed_action_row() == index.row())
                button.state = (button.state & ~QStyle::State_Raised) | QStyle::State_Sunken;
        } else {
            button.palette.setCurrentColorGroup(QPalette::Disabled);
        }
        painter->save();
        painter->setFont(_prototype->font());
        _prototype->style()->drawControl(QStyle::CE_PushButton, &button, painter, _prototype);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (index.column() != TrackTableModel::ACTIONS_COLUMN)
            return QStyledItemDelegate::sizeHint(option, index);
        _prototype->ensurePolished();
        return _prototype->sizeHint();
    }

private:
    QPushButton *_prototype;
    const RunSection *_section;
};

// The bar's text in two colours, as the classic bars draw it: dark over the
// empty groove, light over the navy fill, so "100%" stays readable.
class TwoToneProgressBar : public QProgressBar
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionProgressBar option;
        initStyleOption(&option);
        const QString text = option.text;
        option.textVisible = false;
        painter.drawControl(QStyle::CE_ProgressBar, option);
        if (!isTextVisible() || text.isEmpty())
            return;
        const QRect contents = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
        const qint64 range = qint64(maximum()) - minimum();
        const qint64 done = std::clamp<qint64>(qint64(value()) - minimum(), 0, std::max<qint64>(range, 0));
        const int filled = range > 0 ? static_cast<int>(contents.width() * done / range) : 0;
        const QRect filled_part(contents.left(), contents.top(), filled, contents.height());
        const QRect empty_part(contents.left() + filled, contents.top(), contents.width() - filled, contents.height());
        painter.setFont(font());
        painter.setClipRect(empty_part);
        painter.setPen(QColor(QLatin1String(WIN_TEXT)));
        painter.drawText(contents, Qt::AlignCenter, text);
        painter.setClipRect(filled_part);
        painter.setPen(QColor(QLatin1String(WIN_LIGHT)));
        painter.drawText(contents, Qt::AlignCenter, text);
    }
};

} // namespace

RunSection::RunSection(const WindowLook &look, QWidget *parent) : QWidget(parent), _look(look)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(_look.px(8));
    _build_run_row(layout);
    _build_table(layout);
    _build_status_rows(layout);
}

void RunSection::_build_run_row(QVBoxLayout *layout)
{
    auto *row = new QHBoxLayout;
    _btn_start = new QPushButton(QStringLiteral("Start"));
    _btn_stop = new QPushButton(QStringLiteral("Stop"));
    _btn_clear = new QPushButton(QStringLiteral("Clear"));
    _btn_start->setObjectName(QStringLiteral("btn_start"));
    _btn_stop->setObjectName(QStringLiteral("btn_stop"));
    _btn_clear->setObjectName(QStringLiteral("btn_clear"));
    for (QPushButton *b : {_btn_start, _btn_stop, _btn_clear}) {
        b->setFont(_look.font(3, true));
        row->addWidget(b);
    }
    _btn_stop->setEnabled(false);
    _btn_clear->setEnabled(false);
    connect(_btn_start, &QPushButton::clicked, this, &RunSection::sig_start);
    connect(_btn_stop, &QPushButton::clicked, this, &RunSection::sig_stop);
    connect(_btn_clear, &QPushButton::clicked, this, &RunSection::sig_clear);
    row->addStretch();
    layout->addLayout(row);
}

void RunSection::set_phase(RunPhase phase)
{
    _btn_start->setEnabled(phase == RunPhase::Idle);
    _btn_stop->setEnabled(phase == RunPhase::Running);
}

void RunSection::set_clearable(bool clearable)
{
    _btn_clear->setEnabled(clearable);
}

bool RunSection::clearable() const
{
    return _btn_clear->isEnabled();
}

void RunSection::reset_progress(int total)
{
    if (total > 0) {
        _progress->setValue(0);
        _progress->setMaximum(total);
    } else {
        _progress->setRange(0, 1);
        _progress->setValue(0);
    }
}

void RunSection::_build_table(QVBoxLayout *layout)
{
    _model = new TrackTableModel(this);
    _model->set_default_icon(_look.default_track_icon);
    _table = new QTableView;
    _table->setObjectName(QStringLiteral("table"));
    _table->setModel(_model);
    _table->verticalHeader()->setVisible(false);
    // The buttons' look: a push button of the window, never shown itself.
    _action_prototype = new QPushButton(QStringLiteral("Alternatives"), _table);
    _action_prototype->setObjectName(QStringLiteral("alternatives_look"));
    _action_prototype->hide();
    _table->setItemDelegate(new AlternativesDelegate(_action_prototype, this));
    QHeaderView *header = _table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    // As wide as its button, set once the table has rows (and the button its style).
    header->setSectionResizeMode(3, QHeaderView::Fixed);
    header->setFont(_look.font(2, true));
    header->resizeSection(3, std::max(header->sectionSizeHint(3), header->minimumSectionSize()));
    // One stop for Tab: the arrow keys move inside the table, Tab leaves it,
    // and Enter or Space on a row opens its alternatives. Nothing in the
    // table is edited by typing.
    _table->setTabKeyNavigation(false);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->installEventFilter(this);
    _table->viewport()->installEventFilter(this);
    _table->setIconSize(QSize(_look.row_icon_size, _look.row_icon_size));
    // One height for every row, without a resize pass per row.
    _table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _table->verticalHeader()->setDefaultSectionSize(_look.row_icon_size + _look.px(8));
    // Whatever else is open, the table keeps its header and three rows.
    _table->setMinimumHeight(header->sizeHint().height() + 3 * _table->verticalHeader()->defaultSectionSize()
                             + 2 * _table->frameWidth() + _look.px(4));
    layout->addWidget(_table, 1);
}

void RunSection::_build_status_rows(QVBoxLayout *layout)
{
    // While YouTube limits the connection: when the run asks again, and a
    // button to ask at once. Hidden otherwise.
    _wait_row = new QWidget;
    _wait_row->setObjectName(QStringLiteral("wait_row"));
    auto *wait_layout = new QHBoxLayout(_wait_row);
    wait_layout->setContentsMargins(0, 0, 0, 0);
    _lbl_wait = new QLabel;
    _lbl_wait->setObjectName(QStringLiteral("lbl_wait"));
    _lbl_wait->setTextFormat(Qt::PlainText);
    _lbl_wait->setWordWrap(true);
    _btn_try_now = new QPushButton(QStringLiteral("Try now"));
    _btn_try_now->setObjectName(QStringLiteral("btn_try_now"));
    wait_layout->addWidget(_lbl_wait, 1);
    wait_layout->addWidget(_btn_try_now);
    connect(_btn_try_now, &QPushButton::clicked, this, [this] {
        _btn_try_now->setEnabled(false);
        Q_EMIT sig_try_now();
    });
    _wait_clock = new QTimer(this);
    _wait_clock->setInterval(1000);
    connect(_wait_clock, &QTimer::timeout, this, [this] {
        if (_wait_until.isValid())
            _lbl_wait->setText(waiting_text(_wait_until, QDateTime::currentDateTime(), _wait_reason));
    });
    _wait_row->hide();
    layout->addWidget(_wait_row);

    _lbl_log = new QLabel;
    _lbl_log->setObjectName(QStringLiteral("lbl_log"));
    // Status lines quote titles, playlist names and paths: shown as written, never as markup.
    _lbl_log->setTextFormat(Qt::PlainText);
    _lbl_log->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long message must not widen the window: it is cut at the edge, whole in the tooltip.
    _lbl_log->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(_lbl_log);

    _progress = new TwoToneProgressBar;
    _progress->setObjectName(QStringLiteral("progress"));
    _progress->setMinimum(0);
    _progress->setValue(0);
    _progress->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(_progress);
}

void RunSection::_fill_rows(const QList<Track> &tracks)
{
    _model->set_tracks(tracks);
    _followed_row = -1;
    _pressed_action_row = -1;
    // The keyboard finds its place at the first row (framed, not selected).
    if (!tracks.isEmpty())
        _table->selectionModel()->setCurrentIndex(_model->index(0, TrackTableModel::TITLE_COLUMN),
                                                  QItemSelectionModel::NoUpdate);
    if (!_actions_column_fitted && !tracks.isEmpty()) {
        // The window's style sheet reaches the button once the section is in the window.
        _action_prototype->ensurePolished();
        QHeaderView *header = _table->horizontalHeader();
        header->resizeSection(3, std::max(header->sectionSizeHint(3), _action_prototype->sizeHint().width()));
        _actions_column_fitted = true;
    }
}

void RunSection::_clear_rows()
{
    _model->clear();
    _pressed_action_row = -1;
}

void RunSection::_set_row_action_enabled(int row, bool enabled)
{
    _model->set_action_enabled(row, enabled);
}

bool RunSection::_row_action_is_enabled(int row) const
{
    return _model->action_enabled(row);
}

void RunSection::on_row_status(int row, TrackState state, const QString &detail)
{
    _model->set_status(row, state, detail);
}

void RunSection::_show_row_failure(int row, const QString &error)
{
    _model->set_failure(row, error);
}

RowStatus RunSection::_row_status(int row) const
{
    return _model->status(row);
}

QString RunSection::_row_failure_text(int row) const
{
    return _model->failure_text(row);
}

void RunSection::_mark_rows_not_started()
{
    _model->mark_not_started();
}

void RunSection::_follow_row(int row)
{
    const int rows = _model->rowCount();
    if (row < 0 || row >= rows)
        return;
    // Following goes on while the row followed last is still in view: a
    // person who scrolled away keeps their place until they scroll back.
    bool in_view = true;
    if (_followed_row >= 0 && _followed_row < rows) {
        const int top = _table->rowViewportPosition(_followed_row);
        in_view = top + _table->rowHeight(_followed_row) > 0 && top < _table->viewport()->height();
    }
    _followed_row = row;
    if (in_view)
        _table->scrollTo(_model->index(row, 0), QAbstractItemView::EnsureVisible);
}

void RunSection::_focus_row(int row)
{
    if (row < 0 || row >= _model->rowCount())
        return;
    const int current = _table->currentIndex().column();
    const int column =
        current >= 0 && current < TrackTableModel::ACTIONS_COLUMN ? current : TrackTableModel::TITLE_COLUMN;
    _table->setCurrentIndex(_model->index(row, column));
    _table->setFocus(Qt::OtherFocusReason);
}

bool RunSection::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _table && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool activates =
            key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space;
        const int row = _table->currentIndex().row();
        if (activates && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && _row_action_is_enabled(row)) {
            Q_EMIT sig_open_alternatives(row);
            return true;
        }
    }
    if (watched == _table->viewport() && _action_mouse_event(event))
        return true;
    return QWidget::eventFilter(watched, event);
}

bool RunSection::_action_mouse_event(QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseButtonRelease)
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    const QModelIndex at = _table->indexAt(mouse->position().toPoint());
    const bool on_button = at.isValid() && at.column() == TrackTableModel::ACTIONS_COLUMN;
    if (type == QEvent::MouseButtonRelease) {
        if (_pressed_action_row < 0 || mouse->button() != Qt::LeftButton)
            return false;
        // As a push button: the click counts when the mouse is let go over the button it went down on.
        const int pressed = _pressed_action_row;
        _pressed_action_row = -1;
        _table->viewport()->update(_table->visualRect(_model->index(pressed, TrackTableModel::ACTIONS_COLUMN)));
        if (on_button && at.row() == pressed && _model->action_enabled(pressed))
            Q_EMIT sig_open_alternatives(pressed);
        return true;
    }
    // A button takes the click itself: the row's selection and the keyboard's place stay.
    if (!on_button)
        return false;
    if (mouse->button() == Qt::LeftButton && _model->action_enabled(at.row())) {
        _pressed_action_row = at.row();
        _table->viewport()->update(_table->visualRect(at));
    }
    return true;
}

void RunSection::on_progress(int processed, int total)
{
    _progress->setMaximum(total);
    _progress->setValue(processed);
}

void RunSection::_show_track_result(int row, const TrackResult &result)
{
    _set_row_action_enabled(row, true);
    _update_track_icon(row, result.cover_bytes);
    // The row's signal carried the error cut short; the result has it whole.
    if (result.state == TrackState::Failed && result.error && _model->status(row).state == TrackState::Failed)
        _model->set_failure(row, *result.error);
}

void RunSection::_update_track_icon(int row, const std::optional<QByteArray> &cover)
{
    if (row < 0 || row >= _model->rowCount())
        return;
    if (cover) {
        // Decode straight to about the icon's size (JPEG decodes scaled far
        // faster than whole), then scale exactly, smoothly.
        QByteArray bytes = *cover;
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer);
        const QSize full = reader.size();
        const int device_side = static_cast<int>(_look.row_icon_size * std::max<qreal>(1.0, devicePixelRatioF()));
        const QSize target = full.scaled(device_side, device_side, Qt::KeepAspectRatioByExpanding);
        if (full.isValid() && full.width() > 2 * target.width())
            reader.setScaledSize(target * 2);
        const QImage image = reader.read();
        if (!image.isNull()) {
            _model->set_icon(row, WindowLook::sharp_icon(QPixmap::fromImage(image), _look.row_icon_size));
            return;
        }
    }
    _model->set_icon(row, QIcon());
}

void RunSection::show_wait(const QDateTime &until, WaitReason reason)
{
    _wait_until = until;
    _wait_reason = reason;
    if (!until.isValid()) {
        _wait_clock->stop();
        _wait_row->hide();
        return;
    }
    _lbl_wait->setText(waiting_text(until, QDateTime::currentDateTime(), reason));
    _btn_try_now->setEnabled(true);
    _wait_row->show();
    _wait_clock->start();
}

void RunSection::_set_status_line(const QString &text)
{
    _lbl_log->setText(text);
    _lbl_log->setToolTip(plain_tooltip(text));
}

} // namespace tunwick
