#include "console/sources/node_status_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/core/field_table.h"
#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "console/core/value_list.h"
#include "console/shell/duty_hour_grid.h"
#include "console/shell/value_list_dialog.h"
#include "db/vocabulary.h"

#include "db/vocabulary.h"
namespace kestrova {
namespace {

constexpr std::string_view kFormStem = "frmEventStatusSNMPc";
constexpr int kFilterCharacters = 250;
constexpr std::int64_t kBitTrue = -1, kBitFalse = 0;
constexpr std::int64_t kHour17 = std::int64_t{1} << 17;

constexpr std::string_view kStatusLevels[] = {"1 - Critical", "2 - Severe", "3 - Major", "4 - Minor",
                                              "5 - Warning",  "6 - Normal", "7 - Clear"};

constexpr FieldDef filterOperator(std::string_view control, std::string_view column, std::string_view caption) {
  return {.control = control, .kind = FieldKind::List, .column = column, .caption = caption, .labelBeside = true,
          .width = 615, .items = kPatternOperators};
}
// A value box: an emptied box means anything ("*"); a change enables Undo and Update when the text
// differs from the snapshot's.
constexpr FieldDef filterValues(std::string_view control, std::string_view column) {
  return {.control = control, .kind = FieldKind::Text, .column = column, .fix = emptyBecomes<"*">,
          .track = Track::AgainstSnapshot};
}

constexpr FieldDef kNodeStatusFields[] = {
    {.control = "chkEnable", .kind = FieldKind::Check, .column = "Enabled", .caption = "Enabled"},
    filterOperator("cboGroupSearch", "GroupSearch", "Group:"),
    filterValues("txtGroupName", "GroupName"),
    filterOperator("cboLabelSearch", "LabelSearch", "Name:"),
    filterValues("txtLabelName", "LabelName"),
    filterOperator("cboSubnetSearch", "SubnetSearch", "Subnet:"),
    filterValues("txtSubnetName", "SubnetName"),
    filterOperator("cboIconSearch", "IconSearch", "Icon:"),
    filterValues("txtIconName", "IconName"),
    {.control = "cboSeveritySearch", .kind = FieldKind::List, .column = "SeveritySearch", .caption = "Status:",
     .labelBeside = true, .width = 615, .items = kOrderOperators},
    {.control = "cboSeverityLevel", .kind = FieldKind::List, .column = "SeverityLevel", .items = kStatusLevels},
    {.control = "chkCaseSensitive", .kind = FieldKind::Check, .column = "CaseSensitive", .caption = "Case Sensitive"},
    {.control = "cboSendAsSeverity", .kind = FieldKind::List, .column = "SendAsSeverity", .caption = "Severity:",
     .items = kSeverities},
    {.control = "txtSendAsSource", .kind = FieldKind::Text, .column = "SendAsSource", .caption = "Source:",
     .maxLength = 100},
};

std::vector<std::pair<std::string_view, Value>> newCollection(const QString& name) {
  const auto text = [](const char* t) { return Value{std::string(t)}; };
  return {{"Name", Value{toStdString(name)}},
          {"GroupSearch", text("=")},
          {"GroupName", text("*")},
          {"LabelSearch", text("=")},
          {"LabelName", text("*")},
          {"SubnetSearch", text("=")},
          {"SubnetName", text("*")},
          {"IconSearch", text("=")},
          {"IconName", text("*")},
          {"SeveritySearch", text("<=")},
          {"SeverityLevel", text("4 - Minor")},
          {"CaseSensitive", Value{kBitFalse}},
          {"DutyTimeMon", Value{kHour17}},
          {"DutyTimeTue", Value{kHour17}},
          {"DutyTimeWed", Value{kHour17}},
          {"DutyTimeThu", Value{kHour17}},
          {"DutyTimeFri", Value{kHour17}},
          {"DutyTimeSat", Value{std::int64_t{0}}},
          {"DutyTimeSun", Value{std::int64_t{0}}},
          {"Enabled", Value{kBitTrue}},
          {"SendAsSeverity", text("5 - Normal")},
          {"SendAsSource", Value{"Status " + toStdString(name)}}};
}

constexpr RecordPaneDef kNodeStatusRecord{.table = "Event_Status_SNMPc",
                                          .dataControl = "adcEventStatusSNMPc",
                                          .fields = kNodeStatusFields,
                                          .list = "lbxStatusName",
                                          .listCaption = "Status Collection:",
                                          .limit = 10,
                                          .limitText = "Could not add more Status Collections.\r\n",
                                          .newRow = newCollection};

struct FilterNames {
  const char* word;
  ListBoxRef op;
  TextBoxRef box;
  const char* button;
};
consteval FilterNames filterNames(const char* word, std::string_view op, std::string_view box, const char* button) {
  return {word, listBoxIn(kNodeStatusFields, op), textBoxIn(kNodeStatusFields, box), button};
}
constexpr FilterNames kFilters[] = {filterNames("Group", "cboGroupSearch", "txtGroupName", "cmdGroupName"),
                                    filterNames("Label", "cboLabelSearch", "txtLabelName", "cmdLabelName"),
                                    filterNames("Subnet", "cboSubnetSearch", "txtSubnetName", "cmdSubnetName"),
                                    filterNames("Icon", "cboIconSearch", "txtIconName", "cmdIconName")};
constexpr TextBoxRef kSendAsSource = textBoxIn(kNodeStatusFields, "txtSendAsSource");

// The design's sizes in twips.
// The pane fits the window's default size: the filters beside their operators in the left column, the
// report's severity and source beside the sample message under the grid, the source box as wide as the
// sample leaves it.
constexpr int kValueBoxWidth = 1350, kButtonWidth = 375;

}  // namespace

NodeStatusPane::NodeStatusPane(Console& c, const PaneDef& def, QWidget* parent)
    : RecordFormPane(c, def, kNodeStatusRecord, parent, OwnLayout{}) {
  for (std::size_t i = 0; i < filters.size(); ++i) {
    Filter& f = filters[i];
    f.word = QString::fromLatin1(kFilters[i].word);
    f.op = &widget(kFilters[i].op);
    f.box = &widget(kFilters[i].box);
    f.box->setFixedWidth(toPixels(kValueBoxWidth));
    limitCharacters(*f.box, kFilterCharacters);
    f.button = new QPushButton(QStringLiteral(">>"), this);
    f.button->setObjectName(QString::fromLatin1(kFilters[i].button));
    fitButton(f.button, kButtonWidth);
    connect(f.button, &QPushButton::clicked, this, [this, i] { showValues(filters[i]); });
    // The operator rule: a pick rewrites the joiners of the value box for the new operator.
    connect(&field(kFilters[i].op), &BoundField::changed, this, [&f] {
      const QString converted = convertJoiners(f.box->text(), f.op->currentText());
      if (converted != f.box->text()) f.box->setText(converted);
    });
  }
  // An emptied source: "Status for " and the collection's name.
  form->setLeaveFix(kSendAsSource, [this](const QString& text) -> std::optional<QString> {
    if (!text.isEmpty()) return std::nullopt;
    return QStringLiteral("Status for ") + shownName();
  });
  txtSendAsMessage = new QPlainTextEdit(this);
  txtSendAsMessage->setObjectName("txtSendAsMessage");
  txtSendAsMessage->setPlainText(QStringLiteral("Critical=x\nMajor=y\nMinor=z\netc."));
  txtSendAsMessage->setReadOnly(true);
  txtSendAsMessage->setEnabled(false);
  // As large as its four lines, without scroll bars.
  const QFontMetrics metrics = txtSendAsMessage->fontMetrics();
  int sampleWidth = 0;
  for (const QString& line : txtSendAsMessage->toPlainText().split(QLatin1Char('\n')))
    sampleWidth = std::max(sampleWidth, metrics.horizontalAdvance(line));
  const int frame = 2 * (static_cast<int>(txtSendAsMessage->document()->documentMargin()) + txtSendAsMessage->frameWidth());
  txtSendAsMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  txtSendAsMessage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  txtSendAsMessage->setFixedSize(sampleWidth + frame + 4, 4 * metrics.lineSpacing() + frame + 2);
  for (QLineEdit* box : textBoxes()) connect(box, &QLineEdit::textChanged, this, &NodeStatusPane::showTextStarts);
  grid = new DutyHourGrid(c_, this, QStringLiteral("Time"), QStringLiteral("fraTime"));
  for (HiddenField* box : grid->boxes()) table.bind(*box);  // the grid's own clicks track the edit
  layOut();
}

// Left: the list with Enabled, Add and Remove, then the device filters; right: the report hours and
// what the report is sent as. Tab order follows the same reading order.
void NodeStatusPane::layOut() {
  QList<QWidget*> order;
  QBoxLayout* left = listColumn(order, &widget(checkBoxIn(kNodeStatusFields, "chkEnable")));

  fraSNMPcDevices = new QGroupBox(QStringLiteral("SNMPc Devices / Links"), this);
  fraSNMPcDevices->setObjectName("fraSNMPcDevices");
  auto* devices = new QGridLayout(fraSNMPcDevices);
  devices->setHorizontalSpacing(kRowSpacing);
  devices->setVerticalSpacing(kColumnSpacing);
  int row = 0;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const Filter& f = filters[i];
    devices->addWidget(form->label(kFilters[i].op), row, 0);
    devices->addWidget(f.op, row, 1);
    devices->addWidget(f.box, row, 2);
    devices->addWidget(f.button, row, 3);
    order << f.op << f.box << f.button;
    ++row;
  }
  constexpr ListBoxRef severitySearch = listBoxIn(kNodeStatusFields, "cboSeveritySearch");
  QComboBox* severityLevel = &widget(listBoxIn(kNodeStatusFields, "cboSeverityLevel"));
  QCheckBox* caseSensitive = &widget(checkBoxIn(kNodeStatusFields, "chkCaseSensitive"));
  devices->addWidget(form->label(severitySearch), row, 0);
  devices->addWidget(&widget(severitySearch), row, 1);
  devices->addWidget(severityLevel, row, 2);
  ++row;
  devices->addWidget(caseSensitive, row, 1, 1, 3);
  devices->setColumnStretch(4, 1);
  order << &widget(severitySearch) << severityLevel << caseSensitive;
  left->addSpacing(toPixels(120));
  left->addWidget(fraSNMPcDevices);  // the list takes the height the column has to spare

  auto* right = new QVBoxLayout;
  right->setSpacing(kColumnSpacing);
  right->addWidget(grid);
  order << grid << grid->lblSelectAll << grid->lblClearAll;
  fraSendAs = new QGroupBox(QStringLiteral("Send Report As"), this);
  fraSendAs->setObjectName("fraSendAs");
  auto* sendAs = new QGridLayout(fraSendAs);
  sendAs->setHorizontalSpacing(kRowSpacing);
  sendAs->setVerticalSpacing(2);
  constexpr ListBoxRef sendAsSeverity = listBoxIn(kNodeStatusFields, "cboSendAsSeverity");
  sendAs->addWidget(form->label(sendAsSeverity), 0, 0);
  sendAs->addWidget(&widget(sendAsSeverity), 1, 0, Qt::AlignLeft);
  sendAs->addWidget(form->label(kSendAsSource), 2, 0);
  sendAs->addWidget(&widget(kSendAsSource), 3, 0);
  sendAs->setColumnStretch(0, 1);
  auto* lblMessage = new QLabel(QStringLiteral("Message:"), fraSendAs);
  lblMessage->setObjectName("lblSendAsMessage");
  sendAs->addWidget(lblMessage, 0, 1);
  sendAs->addWidget(txtSendAsMessage, 1, 1, 3, 1, Qt::AlignLeft | Qt::AlignTop);
  order << &widget(sendAsSeverity) << &widget(kSendAsSource);
  right->addWidget(fraSendAs);
  right->addStretch(1);

  setColumns(left, right, order);
}

void NodeStatusPane::showValues(const Filter& filter) {
  txtButtonClick = filter.word;
  showValueList(c_, *this, {QString::fromLatin1(kFormStem.data(), kFormStem.size()), filter.word, filter.box},
                filter.op->currentText());
}

// ---- The collection shown ----

void NodeStatusPane::showRow() {
  grid->ShowDutyTime();
  RecordFormPane::showRow();
  showTextStarts();
}

std::array<QLineEdit*, 5> NodeStatusPane::textBoxes() const {
  return {&widget(kSendAsSource), filters[0].box, filters[1].box, filters[2].box, filters[3].box};
}

void NodeStatusPane::showTextStarts() {
  for (QLineEdit* box : textBoxes())
    if (!box->hasFocus()) box->setCursorPosition(0);
}

void NodeStatusPane::showEmpty() {
  setEditing(false);
  grid->BlankDutyTime();
}

void NodeStatusPane::setEditing(bool on) {
  RecordFormPane::setEditing(on);
  grid->EnableDutyTime(on);
  for (const Filter& f : filters) f.button->setEnabled(on);
}

std::vector<BoundField*> NodeStatusPane::snapshotFields() const {
  std::vector<BoundField*> fields = form->fields();
  for (HiddenField* box : grid->boxes()) fields.push_back(box);
  return fields;
}

QWidget* NodeStatusPane::focusAfterAdd() const { return filters[0].box; }

constexpr PaneDef frmEventStatusSNMPc{.name = "frmEventStatusSNMPc", .title = "  Status Report - SNMPc",
                                      .make = makePane<NodeStatusPane>, .folder = &Event_SNMPc, .tab = "SNMPc",
                                      .helpId = 3800, .traits = Undoable, .addWindow = "Add Collection",
                                      .addFrame = "Status Collection"};

}  // namespace kestrova
