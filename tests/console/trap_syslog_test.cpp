// The trap receiver, check-interval and syslog panes on the offscreen platform, over program folders
// made by KestrovaDb, and the text rules every pane shares: the key rule, the leading number a box
// reads as, the rules on leaving a box and how a number column stores what a box holds.
#include <QLineEdit>
#include <QtTest>

#include "console/console_fixture.h"
#include "console/core/text_rules.h"
#include "console/shell/bound_widgets.h"

namespace kestrova {
namespace {

QString ruleResult(TextRule rule, const QString& text) {
  const std::optional<QString> out = rule(text);
  return out ? *out : QStringLiteral("<stays>");
}

}  // namespace

class ConsoleTrapSyslogTest : public QObject {
  Q_OBJECT
 private slots:
  // ---- The shared text rules ----

  // The leading number, the rules built on it and the address warning, one row per case.
  void textRulesReadTheLeadingNumber() {
    struct Case {
      const char* name;
      TextRule rule;
      const char* text;
      const char* result;
    };
    constexpr TextRule port = numberInRange<1, 32000, "162">;
    constexpr TextRule maxChars = thenRule<emptyBecomes<"30">, atMost<100>>;
    constexpr TextRule address = thenRule<emptyBecomes<"1.1.1.1">, ipAddressWarning>;
    const Case cases[] = {
        {"port 0 is out of range", port, "0", "162"},
        {"port 32001 is out of range", port, "32001", "162"},
        {"an empty port reads 0", port, "", "162"},
        {"a port that starts with no digit reads 0", port, "#5", "162"},
        {"port 1 stays", port, "1", "<stays>"},
        {"port 32000 stays", port, "32000", "<stays>"},
        {"a port read by its leading number stays as typed", port, "12#", "<stays>"},
        {"a fraction is read up to its end", port, "32000.5", "162"},
        {"an emptied max-char box takes its default", maxChars, "", "30"},
        {"above the bound becomes the bound", maxChars, "250", "100"},
        {"0 is allowed", maxChars, "0", "<stays>"},
        {"an emptied address takes its default without a warning", address, "", "1.1.1.1"},
        {"a part above 255 warns", address, "10.0.0.300", "Invalid IP Address."},
        {"three parts warn", address, "10.0.0", "Invalid IP Address."},
        {"a host name passes", address, "trapsink", "<stays>"},
        {"a valid address passes", address, "10.0.0.255", "<stays>"},
    };
    for (const Case& c : cases) QVERIFY2(ruleResult(c.rule, c.text) == c.result, c.name);

    struct Whole {
      const char* text;
      std::optional<long long> number;
    };
    const Whole wholes[] = {{"12#", 12}, {"5.5", 5}, {" 42", 42}, {"-3x", -3}, {"$5", std::nullopt},
                            {"abc", std::nullopt}, {"", std::nullopt}, {".", std::nullopt}};
    for (const Whole& w : wholes) QVERIFY2(leadingWholeNumber(QString::fromLatin1(w.text)) == w.number, w.text);
  }

  // A number column stores the whole number a box's text starts with; a text without one is refused
  // and stays pending.
  void aNumberColumnStoresTheLeadingWholeNumber() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    auto db = Db::openFile(folder.database().toStdString());
    QVERIFY(db.ok());
    QLineEdit port;
    BoundTable table(QStringLiteral("adcSnmpTrpSrv"), "Event_SNMP_TrapServer");
    auto* field = new LineEditField(QStringLiteral("UdpPort"), port);
    table.bind(*field);
    QVERIFY(table.refresh(*db).ok());
    const QString stored = "SELECT typeof(UdpPort) || ':' || UdpPort FROM Event_SNMP_TrapServer";
    for (const auto& [typed, row] : {std::pair{"12#", "integer:12"}, {"5.5", "integer:5"}, {"0162", "integer:162"}}) {
      port.setText(QString::fromLatin1(typed));
      QVERIFY2(table.commit().ok(), typed);
      QCOMPARE(folder.sql(stored), QString::fromLatin1(row));
    }
    port.setText("$5");
    QVERIFY(!table.commit().ok());
    QVERIFY(field->dataChanged());
    QCOMPARE(folder.sql(stored), QString("integer:162"));
  }
};

}  // namespace kestrova

QTEST_MAIN(kestrova::ConsoleTrapSyslogTest)
#include "trap_syslog_test.moc"
