#pragma once

// Base of every card reader, the type under which the service keeps its readers. A reader ends
// its work by handing one card's text to CardPath::take.
class ReceiverInterface {};
