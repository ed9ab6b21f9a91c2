/* A log and a trace on successive lines, outside any function. */
__LOG(0, 2);
__TRACE(0);
