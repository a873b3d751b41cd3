#include "console/shell/fixed_dialog.h"
#include "console/shell/value_list_dialog.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>

#include "console/core/console.h"
#include "console/core/layout.h"

namespace kestrova {
namespace {

// Places in twips: the boxes under each other with the joiner right of each, the buttons below.
constexpr int kBoxLeft = 240, kBoxTop = 240, kBoxWidth = 3255, kBoxHeight = 315, kBoxStep = 405;
constexpr int kJoinerLeft = 3600, kJoinerWidth = 735;
constexpr int kButtonTop = kBoxTop + kBoxStep * kValueListBoxCount + 120, kButtonWidth = 1095, kButtonHeight = 375;
constexpr int kOkLeft = 1080, kCancelLeft = 2400;
constexpr int kDialogWidth = 4545, kDialogHeight = kButtonTop + kButtonHeight + 240;

QRect twips(int left, int top, int width, int height) { return pixelRect({left, top, width, height}); }

class CharacterLimit final : public QValidator {
 public:
  CharacterLimit(int limit, QObject* parent) : QValidator(parent), limit_(limit) {}
  State validate(QString& input, int&) const override {
    return characterCount(input) <= limit_ ? Acceptable : Invalid;
  }

 private:
  int limit_;
};

}  // namespace

ValueListDialog::ValueListDialog(Console& c, QWidget& pane, const ValueListTarget& target, ValueListJoin join)
    : QDialog(&pane, fixedDialogFlags()), c_(c), target_(target), join_(join) {
  setObjectName(target.formStem + (join == ValueListJoin::Or ? QStringLiteral("OR") : QStringLiteral("AND")));
  setFixedSize(toPixels(kDialogWidth), toPixels(kDialogHeight));
  QFont small = font();
  small.setPointSize(8);
  setFont(small);
  for (int k = 0; k < kValueListBoxCount; ++k) {
    auto* box = new QLineEdit(this);
    box->setObjectName(QStringLiteral("txtName(%1)").arg(k));
    box->setAccessibleName(QStringLiteral("Value %1").arg(k + 1));  // the boxes have no label of their own
    box->setGeometry(twips(kBoxLeft, kBoxTop + kBoxStep * k, kBoxWidth, kBoxHeight));
    box->installEventFilter(this);
    txtName[static_cast<std::size_t>(k)] = box;
    if (k == kValueListBoxCount - 1) continue;
    auto* joiner = new QLabel(joinerText(join), this);
    joiner->setObjectName(QStringLiteral("lblOR(%1)").arg(k));
    joiner->setGeometry(twips(kJoinerLeft, kBoxTop + kBoxStep * k + 30, kJoinerWidth, kBoxHeight - 30));
    lblOR[static_cast<std::size_t>(k)] = joiner;
  }
  cmdOK = new QPushButton(QStringLiteral("&OK"), this);
  cmdOK->setObjectName("cmdOK");
  cmdOK->setGeometry(twips(kOkLeft, kButtonTop, kButtonWidth, kButtonHeight));
  cmdOK->setDefault(true);
  cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  cmdCancel->setObjectName("cmdCancel");
  cmdCancel->setGeometry(twips(kCancelLeft, kButtonTop, kButtonWidth, kButtonHeight));
  cmdCancel->setAutoDefault(false);
  connect(cmdOK, &QPushButton::clicked, this, &ValueListDialog::cmdOK_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);

  // Form_Load.
  setWindowTitle(valueListCaption(join, target_.fieldWord));
  const ValueListBoxes values = splitValueList(target_.box != nullptr ? target_.box->text() : QString(), join);
  for (std::size_t k = 0; k < values.size(); ++k) txtName[k]->setText(values[k]);
}

void ValueListDialog::cmdOK_Click() {
  ValueListBoxes values;
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = txtName[k]->text();
  const QString joined = joinValueList(values, join_);
  if (!valueListFits(joined)) {
    c_.dialogs.message(DialogService::Icon::Warning, kConsoleTitle, QString::fromLatin1(kValueListTooLongText));
    return;
  }
  if (target_.box != nullptr) target_.box->setText(joined);
  accept();
}

// GotFocus of a value box: SelectAllOnFocus.
bool ValueListDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn)
    if (auto* box = qobject_cast<QLineEdit*>(watched))
      QMetaObject::invokeMethod(box, &QLineEdit::selectAll, Qt::QueuedConnection);
  return QDialog::eventFilter(watched, event);
}

void showValueList(Console& c, QWidget& pane, const ValueListTarget& target, QStringView op) {
  ValueListDialog dialog(c, pane, target, joinOfOperator(op));
  c.dialogs.showModal(dialog);
}

void limitCharacters(QLineEdit& box, int characters) { box.setValidator(new CharacterLimit(characters, &box)); }

}  // namespace kestrova
