// Building and refreshing the widgets of a window from its description.
#include "window_view.h"

#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "qt_backend.h"

namespace kor::ui::qt {
namespace {

// Characters a picture shows: "n03" 3, "n17.2" 17, "d06" 10, "s20" 20.
int PictureWidth(std::string picture) {
  // A leading '@' does not change the width; "@n05" counts like "n05".
  if (!picture.empty() && picture.front() == '@') picture.erase(0, 1);
  if (picture.empty()) return 0;
  const char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(picture.front())));
  if (kind == 'd') return 10;
  if (kind == 't') return 8;
  // The digits after the kind letter are parsed up to the first non-digit. For example, "n17.2"
  // gives 17 and "s20" gives 20.
  size_t i = 1;
  while (i < picture.size() && !std::isdigit(static_cast<unsigned char>(picture[i]))) ++i;
  int n = 0;
  while (i < picture.size() && std::isdigit(static_cast<unsigned char>(picture[i])))
    n = n * 10 + (picture[i++] - '0');
  if (kind == 'n' && n > 0 && n < 3 && i < picture.size() && picture[i] != '.') return n;  // "n02"
  return n;
}

// Only trailing blanks are removed. An empty or all-blank string gives an empty string.
std::string trimmed(const std::string& s) {
  const size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// A page view: the page drawn at the size the runtime asks for, in a
// scrolled area, centred on a grey desk.
class PageView : public QScrollArea {
 public:
  // setWidgetResizable lets the label fill the viewport, so a page smaller than the viewport is
  // centred in it.
  PageView() {
    label_ = new QLabel;
    label_->setAlignment(Qt::AlignCenter);
    setWidget(label_);
    setWidgetResizable(true);
    setAlignment(Qt::AlignCenter);
    setBackgroundRole(QPalette::Dark);
    setMinimumSize(480, 360);
  }
  void ShowPage(const report::Page* page, int w, int h) {
    // A null page or a non-positive size clears the view instead of drawing.
    if (page == nullptr || w <= 0 || h <= 0) {
      label_->clear();
      return;
    }
    QPixmap pix(w, h);
    pix.fill(Qt::white);
    {
      QPainter p(&pix);
      p.setRenderHint(QPainter::Antialiasing);
      p.setRenderHint(QPainter::TextAntialiasing);
      RenderPage(p, *page, QRectF(0, 0, w, h));
    }
    label_->setPixmap(pix);
    // The 24 extra pixels leave a grey margin round the page; a larger page scrolls.
    label_->setMinimumSize(w + 24, h + 24);
  }
  QSize sizeHint() const override { return QSize(660, 720); }

 private:
  QLabel* label_;
};

}  // namespace

// A window with a parent is built as a dialog, and a window without one as a top-level window.
WindowView::WindowView(QtBackend& backend, Window& w, QWidget* parent)
    : QMainWindow(parent, parent != nullptr ? Qt::Dialog : Qt::Window),
      backend_(backend),
      window_(w) {
  // Closing does not delete the view. closeEvent only reports the request, and dispose hides the
  // window.
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* central = new QWidget;
  auto* box = new QVBoxLayout(central);
  box->setContentsMargins(12, 12, 12, 12);
  box->setSpacing(8);
  setCentralWidget(central);
  build(central, box, 0);
  BuildMenus();
  const int zones = std::max(w.desc().status_zones, 0);
  if (zones > 0) {
    for (int i = 0; i < zones; ++i) {
      auto* l = new QLabel;
      l->setMinimumWidth(80);
      // The first zone stretches to take the free width of the status bar, and the rest keep their
      // natural size.
      statusBar()->addPermanentWidget(l, i == 0 ? 1 : 0);
      zones_.push_back(l);
    }
  }
  if (w.desc().timer > 0) {
    timer_ = new QTimer(this);
    // The description's timer counts hundredths of a second; for example, 50 gives a 500 ms
    // interval.
    timer_->setInterval(w.desc().timer * 10);
    QObject::connect(timer_, &QTimer::timeout, this, [this] { backend_.FireTimer(window_); });
    timer_->start();
  }
  // This fills every widget from the window's state at once.
  refresh(0);
}

WindowView::~WindowView() = default;

void WindowView::push(UserEvent e) {
  // Signals that Qt raises while refresh sets widgets would otherwise come back as user events.
  // Nothing is pushed once the window is being disposed.
  if (!updating_ && !disposing_) backend_.push(&window_, std::move(e));
}

void WindowView::commit(int32_t control) {
  if (updating_) return;
  ControlState* c = window_.control(control);
  QWidget* wd = widget(control);
  if (c == nullptr || wd == nullptr) return;
  QLineEdit* le = qobject_cast<QLineEdit*>(wd);
  if (auto* cb = qobject_cast<QComboBox*>(wd)) le = cb->lineEdit();
  // Only what a person typed: a choice from a combo's list comes as a selection.
  if (le == nullptr || !le->isModified()) return;
  // Clearing the flag stops a second editingFinished, such as Return followed by focus loss, from
  // sending the same value again.
  le->setModified(false);
  const std::string value = le->text().toStdString();
  // The typed text is sent as an accept event carrying the value.
  UserEvent e = UserEvent::of(UserEvent::Kind::kAccept, control);
  e.has_value = true;
  e.value = value;
  push(std::move(e));
}

QWidget* WindowView::MakeField(const ControlDesc& c) {
  const int32_t id = c.id;
  QWidget* w = nullptr;
  switch (c.kind) {
    case ControlKind::kEntry: {
      auto* le = new QLineEdit;
      if (c.password) le->setEchoMode(QLineEdit::Password);
      // An explicit width wins over the picture. For example, "n05" gives 5 characters; with an
      // 8-pixel '0' that is 8 * 7 + 12 = 68 pixels.
      const int chars = c.width > 0 ? c.width : PictureWidth(c.picture);
      if (chars > 0) {
        const int px = le->fontMetrics().horizontalAdvance(QLatin1Char('0')) * (chars + 2) + 12;
        le->setMinimumWidth(px);
        // Fields under 40 characters may not grow past their text, and the cap is never below 60
        // pixels.
        if (chars < 40) le->setMaximumWidth(std::max(px, 60));
      } else {
        le->setMinimumWidth(le->fontMetrics().horizontalAdvance(QLatin1Char('n')) * 28);
      }
      QObject::connect(le, &QLineEdit::editingFinished, this, [this, id] { commit(id); });
      w = le;
      break;
    }
    case ControlKind::kDropList:
    case ControlKind::kCombo: {
      auto* cb = new QComboBox;
      cb->setEditable(c.kind == ControlKind::kCombo);
      cb->setMinimumContentsLength(c.width > 0 ? c.width : 16);
      cb->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
      // `activated` fires only for a person's choice, not for setCurrentIndex in refresh. The row
      // is sent 1-based.
      QObject::connect(cb, &QComboBox::activated, this, [this, id](int index) {
        UserEvent e = UserEvent::of(UserEvent::Kind::kSelect, id);
        e.row = index + 1;
        push(std::move(e));
      });
      if (cb->lineEdit() != nullptr)
        QObject::connect(cb->lineEdit(), &QLineEdit::editingFinished, this,
                         [this, id] { commit(id); });
      w = cb;
      break;
    }
    case ControlKind::kCheck: {
      auto* ch = new QCheckBox(Q(c.text));
      // `clicked` is not raised by setChecked, so refresh never echoes a value back.
      QObject::connect(ch, &QCheckBox::clicked, this, [this, id](bool on) {
        UserEvent e = UserEvent::of(UserEvent::Kind::kAccept, id);
        e.has_value = true;
        e.value = on ? "1" : "0";
        push(std::move(e));
      });
      w = ch;
      break;
    }
    // Other kinds return null; build only calls this for entry, list, combo and check controls.
    default: break;
  }
  return w;
}

// Lays out the controls whose parent is `parent`, in description order, and recurses for groups,
// options and tab pages. The root call uses parent 0.
void WindowView::build(QWidget* host, QBoxLayout* outer, int32_t parent) {
  QFormLayout* form = nullptr;
  QHBoxLayout* buttons = nullptr;
  QLabel* prompt = nullptr;  // a prompt waiting for its field
  // Pictures stand in a column at the right of the container's other controls.
  QBoxLayout* box = outer;
  QVBoxLayout* side = nullptr;
  const auto& all = window_.desc().controls;
  // The side column exists only when an image child is present, so the image case below always
  // finds `side` set.
  if (std::any_of(all.begin(), all.end(), [parent](const ControlDesc& c) {
        return c.parent == parent && c.kind == ControlKind::kImage;
      })) {
    auto* row = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    side = new QVBoxLayout;
    row->addLayout(left, 1);
    row->addSpacing(12);
    row->addLayout(side);
    outer->addLayout(row);
    box = left;
  }
  // The form is created on first use. full_width resets it, so fields after a full-width widget
  // start a new form below it and the description order is kept.
  auto form_layout = [&]() -> QFormLayout* {
    if (form != nullptr) return form;
    form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(6);
    box->addLayout(form);
    return form;
  };
  auto full_width = [&](QWidget* w, int stretch = 0) {
    form = nullptr;
    box->addWidget(w, stretch);
  };

  for (const ControlDesc& c : window_.desc().controls) {
    if (c.parent != parent) continue;
    const int32_t id = c.id;
    switch (c.kind) {
      case ControlKind::kPrompt: {
        prompt = new QLabel(Q(c.text));
        labels_[id] = prompt;
        widgets_[id] = prompt;
        break;
      }
      case ControlKind::kEntry:
      case ControlKind::kDropList:
      case ControlKind::kCombo:
      case ControlKind::kCheck: {
        QWidget* field = MakeField(c);
        widgets_[id] = field;
        // A pending prompt becomes the field's label. Otherwise the field's own text is used,
        // except for a check box, which shows its text itself.
        QLabel* label = prompt;
        prompt = nullptr;
        if (label == nullptr && c.kind != ControlKind::kCheck && !c.text.empty())
          label = new QLabel(Q(c.text));
        if (label != nullptr) {
          label->setBuddy(field);
          labels_[id] = label;
          form_layout()->addRow(label, field);
        } else {
          form_layout()->addRow(QString(), field);
        }
        break;
      }
      case ControlKind::kText: {
        auto* l = new QLabel(Q(c.text));
        l->setWordWrap(true);
        widgets_[id] = l;
        form_layout()->addRow(l);
        break;
      }
      case ControlKind::kButton: {
        auto* b = new QPushButton(Q(c.text));
        // With autoDefault off, only the button whose role is kDefault answers Return.
        b->setAutoDefault(false);
        b->setDefault(c.role == ButtonRole::kDefault);
        b->setMinimumWidth(std::max(b->sizeHint().width(), 96));
        QObject::connect(b, &QPushButton::clicked, this,
                         [this, id] { push(UserEvent::of(UserEvent::Kind::kAccept, id)); });
        widgets_[id] = b;
        // All buttons of this container share one right-aligned row. It is added after every other
        // control, below the left and side columns.
        if (buttons == nullptr) {
          buttons = new QHBoxLayout;
          buttons->addStretch(1);
        }
        buttons->addWidget(b);
        break;
      }
      case ControlKind::kList: {
        auto* t = new QTreeWidget;
        t->setRootIsDecorated(false);
        t->setUniformRowHeights(true);
        t->setAlternatingRowColors(true);
        t->setSelectionMode(QAbstractItemView::SingleSelection);
        t->setAllColumnsShowFocus(true);
        QStringList heads;
        for (const ListColumn& col : c.columns) heads << Q(col.heading);
        if (heads.isEmpty()) heads << Q(c.text);
        t->setHeaderLabels(heads);
        t->header()->setStretchLastSection(true);
        const int cw = t->fontMetrics().horizontalAdvance(QLatin1Char('0'));
        for (size_t i = 0; i < c.columns.size(); ++i) {
          const ListColumn& col = c.columns[i];
          // With no explicit width, the heading's length in bytes can set the width. Multi-byte
          // UTF-8 headings therefore count wider, and every column gets at least 4 characters.
          int chars = col.width > 0 ? col.width
                                    : std::max(PictureWidth(col.picture),
                                               static_cast<int>(col.heading.size()));
          t->setColumnWidth(static_cast<int>(i), cw * std::max(chars, 4) + 16);
        }
        t->setMinimumHeight(t->fontMetrics().height() * 10);
        QObject::connect(t, &QTreeWidget::currentItemChanged, this,
                         [this, id, t](QTreeWidgetItem* item) {
                           if (item == nullptr) return;
                           UserEvent e = UserEvent::of(UserEvent::Kind::kSelect, id);
                           e.row = t->indexOfTopLevelItem(item) + 1;
                           push(std::move(e));
                         });
        QObject::connect(t, &QTreeWidget::itemDoubleClicked, this, [this, id](QTreeWidgetItem*) {
          UserEvent e = UserEvent::of(UserEvent::Kind::kAccept, id);
          // BrowseStudents opens the change form for an accept on the list only when this key code
          // is set.
          e.key = KOR_KEY_MOUSELEFT2;
          push(std::move(e));
        });
        widgets_[id] = t;
        full_width(t, 1);
        break;
      }
      case ControlKind::kProgress: {
        auto* p = new QProgressBar;
        p->setTextVisible(true);
        widgets_[id] = p;
        full_width(p);
        break;
      }
      case ControlKind::kSheet: {
        bool pages = false;
        // Pages are built only if some tab of this sheet has children. The browse window's order
        // tabs have none, so it gets a bare QTabBar.
        for (const ControlDesc& t : window_.desc().controls)
          if (t.kind == ControlKind::kTab && t.parent == id)
            for (const ControlDesc& x : window_.desc().controls) pages = pages || x.parent == t.id;
        if (pages) {
          auto* tw = new QTabWidget;
          for (const ControlDesc& t : window_.desc().controls) {
            if (t.kind != ControlKind::kTab || t.parent != id) continue;
            auto* page = new QWidget;
            auto* pb = new QVBoxLayout(page);
            build(page, pb, t.id);
            pb->addStretch(1);
            tab_pages_[t.id] = page;
            widgets_[t.id] = page;
            tw->addTab(page, Q(t.text));
          }
          QObject::connect(tw, &QTabWidget::currentChanged, this, [this, id](int index) {
            UserEvent e = UserEvent::of(UserEvent::Kind::kSelect, id);
            e.row = index + 1;
            push(std::move(e));
          });
          widgets_[id] = tw;
          full_width(tw, 1);
        } else {
          // Tabs over nothing: a tab bar that chooses, say, a list's order.
          auto* bar = new QTabBar;
          bar->setExpanding(false);
          bar->setDrawBase(false);
          for (const ControlDesc& t : window_.desc().controls)
            if (t.kind == ControlKind::kTab && t.parent == id) bar->addTab(Q(t.text));
          QObject::connect(bar, &QTabBar::currentChanged, this, [this, id](int index) {
            UserEvent e = UserEvent::of(UserEvent::Kind::kSelect, id);
            e.row = index + 1;
            push(std::move(e));
          });
          widgets_[id] = bar;
          full_width(bar);
        }
        break;
      }
      case ControlKind::kTab: break;  // built with its sheet
      case ControlKind::kGroup: {
        auto* g = new QGroupBox(Q(c.text));
        auto* gb = new QVBoxLayout(g);
        build(g, gb, id);
        widgets_[id] = g;
        full_width(g);
        break;
      }
      case ControlKind::kOption: {
        auto* g = new QGroupBox(Q(c.text));
        auto* gb = new QVBoxLayout(g);
        auto* row = new QHBoxLayout;
        auto* group = new QButtonGroup(g);
        int n = 0;
        for (const std::string& choice : c.choices) {
          auto* r = new QRadioButton(Q(choice));
          // Radio ids start at 1, matching the 1-based choice sent below and set in RefreshOne.
          group->addButton(r, ++n);
          row->addWidget(r);
        }
        row->addStretch(1);
        gb->addLayout(row);
        // The option's child controls, such as the page entries of the selection screen, are laid
        // out inside the same group box, below the radios.
        build(g, gb, id);
        QObject::connect(group, &QButtonGroup::idClicked, this, [this, id](int n) {
          UserEvent e = UserEvent::of(UserEvent::Kind::kSelect, id);
          e.row = n;
          push(std::move(e));
        });
        widgets_[id] = g;
        full_width(g);
        break;
      }
      case ControlKind::kImage: {
        auto* l = new QLabel;
        l->setFixedSize(120, 150);
        l->setFrameShape(QFrame::StyledPanel);
        l->setAlignment(Qt::AlignCenter);
        widgets_[id] = l;
        side->addWidget(l, 0, Qt::AlignTop);
        break;
      }
      case ControlKind::kPage: {
        auto* v = new PageView;
        widgets_[id] = v;
        full_width(v, 1);
        break;
      }
      case ControlKind::kMenuItem:
      case ControlKind::kToolButton: break;  // BuildMenus
    }
  }
  // The stretches keep the controls and the picture at the top of their columns.
  if (side != nullptr) {
    side->addStretch(1);
    box->addStretch(1);
  }
  if (buttons != nullptr) outer->addLayout(buttons);
  (void)host;
}

// An item with children becomes a menu. A parent must come before its children in the description,
// because a child whose parent is not yet in `menus` is skipped.
void WindowView::BuildMenus() {
  const auto& all = window_.desc().controls;
  auto has_children = [&all](int32_t id) {
    return std::any_of(all.begin(), all.end(), [id](const ControlDesc& c) {
      return c.kind == ControlKind::kMenuItem && c.parent == id;
    });
  };
  std::map<int32_t, QMenu*> menus;
  for (const ControlDesc& c : all) {
    if (c.kind != ControlKind::kMenuItem) continue;
    const int32_t id = c.id;
    QMenu* owner = c.parent == 0 ? nullptr : (menus.count(c.parent) ? menus[c.parent] : nullptr);
    if (c.parent != 0 && owner == nullptr) continue;
    if (has_children(id)) {
      QMenu* m = owner == nullptr ? menuBar()->addMenu(Q(c.text)) : owner->addMenu(Q(c.text));
      menus[id] = m;
      actions_[id] = m->menuAction();
      // The `kor_control` property ties each action back to its control id.
      m->menuAction()->setProperty("kor_control", id);
      continue;
    }
    QAction* a = owner == nullptr ? menuBar()->addAction(Q(c.text)) : owner->addAction(Q(c.text));
    a->setProperty("kor_control", id);
    QObject::connect(a, &QAction::triggered, this,
                     [this, id] { push(UserEvent::of(UserEvent::Kind::kAccept, id)); });
    actions_[id] = a;
  }
  QToolBar* tools = nullptr;
  for (const ControlDesc& c : all) {
    if (c.kind != ControlKind::kToolButton) continue;
    if (tools == nullptr) {
      tools = addToolBar(QString());
      tools->setMovable(false);
      tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
    const int32_t id = c.id;
    QAction* a = tools->addAction(Q(c.text));
    a->setProperty("kor_control", id);
    QObject::connect(a, &QAction::triggered, this,
                     [this, id] { push(UserEvent::of(UserEvent::Kind::kAccept, id)); });
    actions_[id] = a;
    // Tool buttons are also kept in `widgets_`, so focus and ControlOf can find them. RefreshOne
    // updates them through `actions_` instead.
    widgets_[id] = tools->widgetForAction(a);
  }
}

QWidget* WindowView::widget(int32_t control) const {
  auto it = widgets_.find(control);
  return it == widgets_.end() ? nullptr : it->second;
}

// Walks up from `w` to the nearest ancestor registered as a control, stopping at this window.
// Returns 0 when no control owns the widget.
int32_t WindowView::ControlOf(const QWidget* w) const {
  for (; w != nullptr; w = w->parentWidget()) {
    for (const auto& [id, widget] : widgets_)
      if (widget == w) return id;
    if (w == this) break;
  }
  return 0;
}

void WindowView::FocusControl(int32_t control) {
  QWidget* w = widget(control);
  if (w == nullptr) return;
  // A page added to a QTabWidget sits inside the tab widget's internal stack, so its grandparent
  // is the QTabWidget. Its tab is brought forward before focusing.
  if (auto* tw = qobject_cast<QTabWidget*>(w->parentWidget() ? w->parentWidget()->parentWidget()
                                                             : nullptr))
    tw->setCurrentWidget(w);
  w->setFocus(Qt::OtherFocusReason);
  if (auto* le = qobject_cast<QLineEdit*>(w)) le->selectAll();
}

void WindowView::refresh(int32_t control) {
  // While this is set, push drops the signals raised by setting widgets.
  updating_ = true;
  // Control 0 means the whole window: title, status zones (numbered from 1) and every control.
  if (control == 0) {
    setWindowTitle(Q(window_.title()));
    for (size_t i = 0; i < zones_.size(); ++i)
      zones_[i]->setText(Q(window_.status(static_cast<int32_t>(i + 1))));
    for (const ControlState& c : window_.controls()) RefreshOne(const_cast<ControlState&>(c));
  } else if (ControlState* c = window_.control(control)) {
    RefreshOne(*c);
  }
  updating_ = false;
}

void WindowView::RefreshOne(ControlState& c) {
  const ControlDesc& d = *c.desc;
  const int32_t id = d.id;
  // Menu items and tool buttons only take text, enabled state and visibility.
  if (auto it = actions_.find(id); it != actions_.end()) {
    QAction* a = it->second;
    a->setText(Q(c.text));
    a->setEnabled(c.enabled);
    a->setVisible(!c.hidden);
    return;
  }
  QWidget* w = widget(id);
  if (d.kind == ControlKind::kTab) {
    // A tab is shown or greyed in its sheet.
    const ControlState* sheet = window_.control(d.parent);
    QWidget* sw = sheet != nullptr ? widget(sheet->desc->id) : nullptr;
    // The tab's index is its position among its sheet's tabs in description order, the same order
    // in which build added them.
    int index = 0;
    for (const ControlDesc& t : window_.desc().controls) {
      if (t.id == id) break;
      if (t.kind == ControlKind::kTab && t.parent == d.parent) ++index;
    }
    if (auto* tw = qobject_cast<QTabWidget*>(sw)) {
      tw->setTabText(index, Q(c.text));
      tw->setTabEnabled(index, c.enabled);
      tw->setTabVisible(index, !c.hidden);
    } else if (auto* bar = qobject_cast<QTabBar*>(sw)) {
      bar->setTabText(index, Q(c.text));
      bar->setTabEnabled(index, c.enabled);
      bar->setTabVisible(index, !c.hidden);
    }
    return;
  }
  if (w == nullptr) return;
  w->setEnabled(c.enabled);
  w->setVisible(!c.hidden);
  // A separate label follows its field's visibility and enabled state.
  if (auto it = labels_.find(id); it != labels_.end() && it->second != w) {
    it->second->setVisible(!c.hidden);
    it->second->setEnabled(c.enabled);
  }
  const QString value = Q(c.value);
  switch (d.kind) {
    case ControlKind::kPrompt:
    case ControlKind::kText: static_cast<QLabel*>(w)->setText(Q(c.text)); break;
    case ControlKind::kEntry: {
      auto* le = static_cast<QLineEdit*>(w);
      // Only a differing text is set, so the cursor position and the user's pending edit survive a
      // refresh that changes nothing.
      if (le->text() != value) le->setText(value);
      if (auto it = labels_.find(id); it != labels_.end()) it->second->setText(Q(c.text));
      break;
    }
    case ControlKind::kDropList:
    case ControlKind::kCombo: {
      auto* cb = static_cast<QComboBox*>(w);
      QStringList items;
      if (!c.rows.empty()) {
        // Queue rows, when present, supply the items from their first column. Otherwise the fixed
        // choices are used, and the list is rebuilt only when the items differ.
        for (const auto& r : c.rows) items << (r.empty() ? QString() : Q(trimmed(r[0])));
      } else {
        for (const std::string& s : d.choices) items << Q(s);
      }
      QStringList now;
      for (int i = 0; i < cb->count(); ++i) now << cb->itemText(i);
      if (now != items) {
        cb->clear();
        cb->addItems(items);
      }
      int index = c.choice - 1;
      // An out-of-range choice falls back to the item matching the value. When no item matches,
      // the index is -1 and the selection is cleared.
      if (index < 0 || index >= items.size()) index = items.indexOf(Q(trimmed(c.value)));
      if (cb->isEditable()) {
        cb->setCurrentIndex(index);
        if (cb->currentText() != value) cb->setEditText(value);
      } else {
        cb->setCurrentIndex(index);
      }
      if (auto it = labels_.find(id); it != labels_.end()) it->second->setText(Q(c.text));
      break;
    }
    case ControlKind::kCheck: {
      auto* ch = static_cast<QCheckBox*>(w);
      ch->setText(Q(c.text));
      const std::string v = trimmed(c.value);
      // Any character other than a space, '0' or '.' checks the box; "0.00" and "" leave it clear,
      // while "1" checks it.
      ch->setChecked(!v.empty() && v.find_first_not_of(" 0.") != std::string::npos);
      break;
    }
    case ControlKind::kButton: static_cast<QPushButton*>(w)->setText(Q(c.text)); break;
    case ControlKind::kList: {
      auto* t = static_cast<QTreeWidget*>(w);
      auto& shown = shown_rows_[id];
      // When the shown rows are a prefix of the new ones, only the new rows are appended. This is
      // how the browse fill, which displays after each add, avoids rebuilding the list each time.
      // A sort or delete clears and rebuilds it.
      const bool grows =
          shown.size() <= c.rows.size() && std::equal(shown.begin(), shown.end(), c.rows.begin());
      if (!grows) {
        t->clear();
        shown.clear();
      }
      QList<QTreeWidgetItem*> add;
      for (size_t i = shown.size(); i < c.rows.size(); ++i) {
        QStringList cells;
        for (const std::string& cell : c.rows[i]) cells << Q(cell);
        auto* item = new QTreeWidgetItem(cells);
        for (size_t col = 0; col < d.columns.size(); ++col) {
          const char k =
              d.columns[col].picture.empty()
                  ? 's'
                  : static_cast<char>(std::tolower(d.columns[col].picture[0] == '@' &&
                                                           d.columns[col].picture.size() > 1
                                                       ? d.columns[col].picture[1]
                                                       : d.columns[col].picture[0]));
          // Numeric columns, including those with a leading '@' before the 'n', are right-aligned.
          if (k == 'n')
            item->setTextAlignment(static_cast<int>(col), Qt::AlignRight | Qt::AlignVCenter);
        }
        add << item;
      }
      t->addTopLevelItems(add);
      shown.assign(c.rows.begin(), c.rows.end());
      if (c.choice >= 1 && c.choice <= t->topLevelItemCount()) {
        QTreeWidgetItem* item = t->topLevelItem(c.choice - 1);
        t->setCurrentItem(item);
        t->scrollToItem(item);
      } else {
        t->setCurrentItem(nullptr);
      }
      break;
    }
    case ControlKind::kProgress: {
      auto* p = static_cast<QProgressBar*>(w);
      // The range is at least 1 and the value is clamped to it; for example, value "40" with range
      // 60 shows 40 of 60, and text that is not a number shows 0.
      p->setRange(0, std::max(c.range, 1));
      bool ok = false;
      const int v = value.trimmed().toInt(&ok);
      p->setValue(ok ? std::clamp(v, 0, std::max(c.range, 1)) : 0);
      break;
    }
    case ControlKind::kSheet: {
      if (auto* tw = qobject_cast<QTabWidget*>(w)) {
        if (c.choice >= 1 && c.choice <= tw->count()) tw->setCurrentIndex(c.choice - 1);
      } else if (auto* bar = qobject_cast<QTabBar*>(w)) {
        if (c.choice >= 1 && c.choice <= bar->count()) bar->setCurrentIndex(c.choice - 1);
      }
      break;
    }
    case ControlKind::kGroup: static_cast<QGroupBox*>(w)->setTitle(Q(c.text)); break;
    case ControlKind::kOption: {
      auto* g = static_cast<QGroupBox*>(w);
      g->setTitle(Q(c.text));
      // Only the direct children are searched. These are the radio buttons, which the layout
      // placed inside the group box, in id order.
      const auto radios = g->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly);
      for (int i = 0; i < radios.size(); ++i) radios[i]->setChecked(i + 1 == c.choice);
      break;
    }
    case ControlKind::kImage: {
      auto* l = static_cast<QLabel*>(w);
      QPixmap pix;
      // A blank or unloadable path shows a dash. A loaded picture is scaled to fit 4 pixels inside
      // the frame.
      if (!trimmed(c.value).empty() && pix.load(Q(trimmed(c.value))))
        l->setPixmap(
            pix.scaled(l->size() - QSize(4, 4), Qt::KeepAspectRatio, Qt::SmoothTransformation));
      else
        l->setText(QStringLiteral("—"));
      break;
    }
    case ControlKind::kPage:
      static_cast<PageView*>(w)->ShowPage(c.page.get(), c.width, c.height);
      break;
    default: break;
  }
}

// The view is hidden, not deleted. After this, neither the timer nor the widgets send events.
void WindowView::dispose() {
  disposing_ = true;
  if (timer_ != nullptr) timer_->stop();
  hide();
}

void WindowView::closeEvent(QCloseEvent* e) {
  // A person asks to close: the program decides (event 513); the window goes
  // when the program closes it.
  e->ignore();
  if (!disposing_) push(UserEvent::of(UserEvent::Kind::kClose));
}

}  // namespace kor::ui::qt
