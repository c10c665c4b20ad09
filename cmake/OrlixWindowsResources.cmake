# Every Windows program carries the build's one version: a version resource
# (orlix_version.rc, which each program's own resource script includes once it
# has named itself) and a manifest of the same version.
foreach(part MAJOR MINOR PATCH TWEAK)
  set(ORLIX_VERSION_${part} "${PROJECT_VERSION_${part}}")
  if(ORLIX_VERSION_${part} STREQUAL "")
    set(ORLIX_VERSION_${part} 0)
  endif()
endforeach()
# A manifest's version has four parts.
set(ORLIX_VERSION_QUAD "${ORLIX_VERSION_MAJOR}.${ORLIX_VERSION_MINOR}.${ORLIX_VERSION_PATCH}.${ORLIX_VERSION_TWEAK}")
set(ORLIX_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/orlix_version.rc.in ${ORLIX_GENERATED_DIR}/orlix_version.rc @ONLY)

# orlix_program_resources(TARGET SCRIPT TEMPLATE [ASSEMBLY]): the resource
# script SCRIPT (PROGRAM.rc) in TARGET, and PROGRAM.manifest made from TEMPLATE
# beside the version resource, where the script finds both. ASSEMBLY names the
# manifest's assembly where the template leaves it open.
function(orlix_program_resources target script template)
  set(ORLIX_MANIFEST_NAME "${ARGV3}")
  get_filename_component(program ${script} NAME_WE)
  set(manifest ${ORLIX_GENERATED_DIR}/${program}.manifest)
  configure_file(${template} ${manifest} @ONLY)
  target_sources(${target} PRIVATE ${script})
  set_property(SOURCE ${script} APPEND PROPERTY OBJECT_DEPENDS
               ${ORLIX_GENERATED_DIR}/orlix_version.rc ${manifest})
endfunction()
