# Mends four statements of the Turtle files that JUCE 7.0.5's LV2 helper writes, which the LV2
# schemas reject (lv2_validate reports each as an error). Run after the helper:
#   cmake -DBUNDLE=<folder of the .lv2 bundle> -DURI=<plug-in URI> -DHOMEPAGE=<maker's site> -P Lv2Turtle.cmake
# Each mend looks for JUCE's exact text and stops the build when it is not there, so that a JUCE
# whose output differs is looked at rather than passed over.
#
# - dsp.ttl: doap:maintainer and doap:release belong to a doap:Project; the plug-in is one. The
#   maintainer's home page and mailbox are the plug-in's empty company website and e-mail, which
#   Turtle reads as the file itself: the home page is the maker's site, and no mailbox is given.
# - ui.ttl: ui:noUserResize is a feature, not extension data (the UI is resizable and says so with
#   ui:resize); opts:interface is extension data, not a feature (it is listed as such already).
# - manifest.ttl: the one preset selects the plug-in's one program through the property
#   <URI:Program>, which nothing defines; it is defined here.

function(qls_mend file old new)
    file(READ "${file}" text)
    string(FIND "${text}" "${old}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${file}: JUCE's LV2 helper no longer writes the text this build mends:\n${old}")
    endif()
    string(REPLACE "${old}" "${new}" text "${text}")
    file(WRITE "${file}" "${text}")
endfunction()

qls_mend("${BUNDLE}/dsp.ttl" "\ta lv2:Plugin ;\n" "\ta lv2:Plugin ,\n\t\tdoap:Project ;\n")
qls_mend("${BUNDLE}/dsp.ttl" "\t\tfoaf:homepage <> ;\n\t\tfoaf:mbox <> ;\n" "\t\tfoaf:homepage <${HOMEPAGE}> ;\n")
qls_mend("${BUNDLE}/ui.ttl" "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;\n" "\t\topts:interface ,\n\t\tui:resize ;\n")
qls_mend("${BUNDLE}/ui.ttl" "\t\topts:interface ,\n\t\topts:options ;\n" "\t\topts:options ;\n")

file(READ "${BUNDLE}/manifest.ttl" manifest)
string(FIND "${manifest}" "<${URI}:Program>" uses_program)
if(uses_program EQUAL -1)
    message(FATAL_ERROR "${BUNDLE}/manifest.ttl: JUCE's LV2 helper no longer writes the preset this build mends")
endif()
file(APPEND "${BUNDLE}/manifest.ttl"
    "<${URI}:Program>\n"
    "\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;\n"
    "\trdfs:label \"program\" ;\n"
    "\trdfs:comment \"The index of the plug-in's program that a preset selects.\" .\n")
