// Every module of q and q-history, for the tests, the fuzz targets and the benchmarks. The
// programs' own files include the headers of the modules they use, one header per module, so
// that the includes show the modules' dependencies (tests/layout_test.cpp reads them).
#pragma once

#include "core/append.h"
#include "core/base.h"
#include "core/environment.h"
#include "core/messages.h"
#include "core/search.h"
#include "core/trust.h"
#include "core/visible.h"
#include "q-history/forget.h"
#include "q-history/history_tool.h"
#include "q-history/import.h"
#include "q-history/record.h"
#include "q-history/remove_lines.h"
#include "q-history/shell_history.h"
#include "q-history/temp_file.h"
#include "q/command_length.h"
#include "q/dispatch.h"
#include "q/edit.h"
#include "q/history.h"
#include "q/invocation.h"
#include "q/pass_over.h"
#include "q/run.h"
#include "q/running.h"
#include "q/select.h"
#include "q/substitute.h"
