#include "console/sources/source_panes.h"

#include "console/sources/check_interval_pane.h"
#include "console/sources/comm_port_pane.h"
#include "console/sources/mib_compile_pane.h"
#include "console/sources/node_status_pane.h"
#include "console/sources/sms_input_pane.h"
#include "console/sources/smtp_listener_pane.h"
#include "console/sources/syslog_panes.h"
#include "console/sources/trap_action_pane.h"
#include "console/sources/trap_receiver_pane.h"

namespace kestrova {

PaneList sourcePanes() {
  static constexpr const PaneDef* kPanes[] = {
      &frmEventSnmpTrpSrv,    &frmEventSnmpMibCompile,   &frmEventSnmpTrapAction,   &frmEventLogFileInternal,
      &frmEventCommPortRs232, &frmEventSysLogSrv,        &frmEventSysLogMessFilter, &frmEventSysLogMessFormat,
      &frmEventSmtpMailSrv,   &frmEventSmsSrv,           &frmEventStatusSNMPc,      &frmEventCheckInterval,
  };
  return kPanes;
}

}  // namespace kestrova
