// The exposition handler: everything a scrape gathers (registry.h) in the Prometheus text
// format 0.0.4, with the content type "text/plain; version=0.0.4; charset=utf-8" (the HTTP
// layer compresses it when the scraper accepts gzip). Answers every method alike.
//
// It counts its own scrapes as the reference handler does:
//   promhttp_metric_handler_requests_in_flight  gauge, the scrapes being served (the one
//                                               being answered included)
//   promhttp_metric_handler_requests_total      counter by HTTP status code ("200", "500",
//                                               "503" from the start), counted once a scrape
//                                               is answered, so not in its own output
#pragma once

#include "frame/http/route_table.h"

namespace quarnel::frame::metrics {

http::HttpHandler ExpositionHandler();

}  // namespace quarnel::frame::metrics
