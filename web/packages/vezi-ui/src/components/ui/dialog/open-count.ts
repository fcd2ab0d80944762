import { ref } from 'vue'

/** How many dialog panels are open now; floating feedback steps aside while any is. */
export const openModalDialogCount = ref(0)
