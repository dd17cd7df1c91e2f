// Every module of q, for the tests, the fuzz targets and the benchmarks. The program's own files
// include the headers of the modules they use, one header per module, so that the includes show
// the modules' dependencies (and that they form no cycle).
#pragma once

#include "base.h"
#include "dispatch.h"
#include "edit.h"
#include "forget.h"
#include "history.h"
#include "history_tool.h"
#include "invocation.h"
#include "messages.h"
#include "pass_over.h"
#include "rewrite.h"
#include "run.h"
#include "running.h"
#include "search.h"
#include "select.h"
#include "temp_file.h"
#include "trust.h"
#include "tunables.h"
#include "visible.h"
