/*
 * Keeps one fixed X12 invoice as a list of segments and hands it out by reference or joined into a
 * single string, so both forms always agree.
 */
#include "app/SampleInvoice.h"

namespace orvek::app {

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const TextList& SampleInvoiceLines() {
    // The trailer figures depend on the segments: SE counts the 20 from ST through SE, CTT the
    // four IT1 lines, and TDS is their sum in cents: 60 x 16.80 + 12 x 17.77 + 108 x 5.67 + 3 x
    // 41.10 = 1956.90. Change an item and these must follow.
    static const TextList lines{
        "ISA*00*          *00*          *01*123456789      *01*12A345678      "
        "*041215*1030*U*00300*000000001*0*T*>~",
        "GS*IN*123456789*12A345678*041215*103000*000000001*X*003020~",
        "ST*810*0001~",
        "BIG*041215*12345*041210*200412345~",
        "REF*CR*123456~",
        "N1*BY*CITY HOSPITAL PHR~",
        "N3*10 MAIN STREET~",
        "N4*SPRINGFIELD*IL*62701~",
        "N1*DS*ACME DRUG SUPPLY 0042~",
        "N3*500 WAREHOUSE WAY~",
        "N4*RIVERTON*UT*84065~",
        "N1*ST*CITY HOSPITAL PHR~",
        "N3*10 MAIN STREET~",
        "N4*SPRINGFIELD*IL*62701~",
        "DTM*035*041215~",
        "IT1*1*60*CS*16.8*DS*VN*1234567*ND*12345678901*UP*12345678901~",
        "IT1*2*12*CS*17.77*DS*VN*2345678*ND*23456789012*UP*23456789012~",
        "IT1*3*108*CT*5.67*DS*VN*3456789*ND*34567890123*UP*34567890123~",
        "IT1*4*3*CS*41.1*DS*VN*4567890*ND*45678901234*UP*45678901234~",
        "TDS*195690*195690~",
        "CTT*4******Closed~",
        "SE*20*0001~",
        "GE*1*000000001~",
        "IEA*1*000000001~",
    };
    return lines;
}

std::string SampleInvoiceText() {
    return SampleInvoiceLines().Text();
}

} // namespace orvek::app
