// Every module of q, for the tests, the fuzz targets and the benchmarks. The program's own files
// include the headers of the modules they use, one header per module, so that the includes show
// the modules' dependencies (and that they form no cycle).
#pragma once

#include "core/base.h"
#include "core/messages.h"
#include "core/search.h"
#include "core/secret_rule.h"
#include "core/secrets.h"
#include "core/trust.h"
#include "core/tunables.h"
#include "core/visible.h"
#include "q-history/forget.h"
#include "q-history/history_tool.h"
#include "q-history/rewrite.h"
#include "q-history/temp_file.h"
#include "q/dispatch.h"
#include "q/edit.h"
#include "q/history.h"
#include "q/invocation.h"
#include "q/pass_over.h"
#include "q/run.h"
#include "q/running.h"
#include "q/select.h"
