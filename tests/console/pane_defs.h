// Every pane descriptor the console's folders export, so that a test names a pane by its descriptor
// and a misspelt pane does not build.
#pragma once

#include "console/groups/group_pane.h"
#include "console/groups/journal_pane.h"
#include "console/logs/log_stats_pane.h"
#include "console/logs/log_view_pane.h"
#include "console/modem/modem_pane.h"
#include "console/receivers/receiver_pane.h"
#include "console/settings/settings_panes.h"
#include "console/sources/check_interval_pane.h"
#include "console/sources/comm_port_pane.h"
#include "console/sources/mib_compile_pane.h"
#include "console/sources/node_status_pane.h"
#include "console/sources/sms_input_pane.h"
#include "console/sources/smtp_listener_pane.h"
#include "console/sources/syslog_panes.h"
#include "console/sources/trap_action_pane.h"
#include "console/sources/trap_receiver_pane.h"
#include "console/web/web_panes.h"
